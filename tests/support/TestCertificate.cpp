/*
 * Builds an X.509 certificate with OpenSSL in the constructor: key first, then the fields, then
 * the extensions, and the signature last. The order matters, since extensions are worked out from
 * the names and key already set, and the signature covers everything before it. The other methods
 * only read the finished pair and export it as DER, PEM, a fingerprint or files. A failed step
 * that goes through require() throws.
 */
#include "TestCertificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace
{
void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates a value refers to; "hash" takes the subject's
    // public key from it.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    // Adds a copy at the end of the list, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the caller frees that.
    return QByteArray(data, qsizetype(size));
}
} // namespace

TestCertificate::TestCertificate(const Options& options, const TestCertificate* issuer)
{
    m_key.reset(options.rsaBits > 0 ? EVP_RSA_gen(unsigned(options.rsaBits)) : EVP_EC_gen("P-256"), &EVP_PKEY_free);
    require(m_key != nullptr, "key");
    m_cert.reset(X509_new(), &X509_free);
    X509* cert = m_cert.get();
    // Versions count from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the number needs no leading zero byte in DER, so it stays within 16
    // bytes: 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // Days from now in seconds: the default -1 gives -86400, a start one day ago, and 30 gives
    // 2592000.
    X509_gmtime_adj(X509_getm_notBefore(cert), long(options.validFromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), long(options.validToDays) * 86400);
    X509_set_pubkey(cert, m_key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Тестовый сервер"), -1, -1, 0);
    const QByteArray commonName = options.commonName.toUtf8();
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);
    // Without an issuer the certificate signs itself. Its subject must be complete by now, as it
    // is copied into the issuer field.
    X509* signer = issuer ? issuer->x509() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (options.authority) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        std::string names = "DNS:" + options.commonName.toStdString();
        for (const QString& address : options.ipAddresses)
            names += ",IP:" + address.toStdString();
        addExtension(cert, signer, NID_subject_alt_name, names);
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // Needs the public key, which was set above.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    // Nothing may change in the certificate after this, or the signature no longer matches.
    require(X509_sign(cert, issuer ? issuer->key() : m_key.get(), EVP_sha256()) > 0, "sign");
}

QByteArray TestCertificate::der() const
{
    // A null pointer makes i2d_X509 allocate the buffer, which is then ours to free.
    unsigned char* out = nullptr;
    const int size = i2d_X509(m_cert.get(), &out);
    require(size > 0, "der");
    QByteArray bytes(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return bytes;
}

QByteArray TestCertificate::certificatePem() const
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    require(PEM_write_bio_X509(bio.get(), m_cert.get()) == 1, "pem");
    return bioBytes(bio.get());
}

QByteArray TestCertificate::keyPem() const
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher and no passphrase: the key is written unencrypted.
    require(PEM_write_bio_PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
    return bioBytes(bio.get());
}

QString TestCertificate::fingerprint() const
{
    return QString::fromLatin1(QCryptographicHash::hash(der(), QCryptographicHash::Sha256).toHex());
}

std::pair<QString, QString> TestCertificate::writePem(const QString& folder) const
{
    const QString certPath = QDir(folder).filePath(QStringLiteral("certificate.pem"));
    const QString keyPath = QDir(folder).filePath(QStringLiteral("key.pem"));
    // The names are fixed, so a second certificate written to the same folder replaces the first.
    for (const auto& [path, bytes] : { std::pair { certPath, certificatePem() }, std::pair { keyPath, keyPem() } }) {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(), "write");
    }
    return { certPath, keyPath };
}
