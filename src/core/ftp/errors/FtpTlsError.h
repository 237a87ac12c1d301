#pragma once

#include "ftp/FtpError.h"
#include "ftp/ServerCertificate.h"

#include <optional>

// An encrypted session could not be set up or broke down. The kind says which, the message says it in the library's
// words; the operator's words for a kind are chosen where failures are shown. The session is closed whenever one
// is thrown. A refused certificate carries the certificate, so that the command line can print its fingerprint.
class FtpTlsError : public FtpError
{
public:
    enum class Kind {
        NotOffered, // the server refused AUTH TLS, or answered the handshake with something else than TLS
        Handshake, // the handshake failed after it began (no version or cipher suite in common, an alert, an end)
        NoCertificate, // the handshake went through without a certificate from the server
        CertificateRefused, // nobody trusted the certificate the server showed
        DataCertificate, // a data connection showed another certificate than the control connection
        Broken, // a bad record, a reset or an unannounced end inside an established TLS connection
        WeakKey, // the key of the server's certificate is below the security level, whoever trusts the certificate
    };

    FtpTlsError(Kind kind, const QString& detail);
    FtpTlsError(const ServerCertificate& certificate, bool changed);

    Kind kind() const { return m_kind; }
    // What the library learnt beyond the kind (OpenSSL's reason, the refusing reply); it follows the summary in
    // message().
    const QString& detail() const { return m_detail; }
    // Set for CertificateRefused.
    const std::optional<ServerCertificate>& certificate() const { return m_certificate; }
    // A certificate was refused while another one's fingerprint was stored.
    bool certificateChanged() const { return m_changed; }
    // Only a cut inside an established connection may pass; a refusal or distrust is answered the same again.
    Recovery recovery() const override { return kind() == Kind::Broken ? Recovery::Temporary : Recovery::Permanent; }

private:
    Kind m_kind;
    QString m_detail;
    std::optional<ServerCertificate> m_certificate;
    bool m_changed = false;
};
