#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// A key pair and certificate made at test time (P-256 or RSA, SHA-256), for the test servers.
class TestCertificate
{
public:
    struct Options {
        QString commonName = QStringLiteral("localhost");
        // Also named by the certificate as IP addresses: both loopback addresses, so a test server on either
        // verifies as one on a LAN address would.
        QStringList ipAddresses { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
        int validFromDays = -1; // relative to now
        int validToDays = 30;
        bool authority = false;
        // An RSA key of this many bits instead of P-256 (ECDHE-RSA cipher suites need one; 1024 is weak on purpose).
        int rsaBits = 0;
    };

    // Self-signed, or signed by `issuer` when given.
    explicit TestCertificate(const Options& options, const TestCertificate* issuer = nullptr);
    TestCertificate()
        : TestCertificate(Options {})
    {
    }

    X509* x509() const { return m_cert.get(); }
    EVP_PKEY* key() const { return m_key.get(); }
    QByteArray der() const;
    QByteArray certificatePem() const;
    QByteArray keyPem() const;
    // SHA-256 of the DER form, 64 lowercase hex digits.
    QString fingerprint() const;
    // Writes certificate.pem and key.pem into `folder`; returns the two paths.
    std::pair<QString, QString> writePem(const QString& folder) const;

private:
    std::shared_ptr<X509> m_cert;
    std::shared_ptr<EVP_PKEY> m_key;
};
