#pragma once

#include "ftp/ServerCertificate.h"

#include <QString>
#include <functional>

// Decides whether a server certificate is trusted. In order: one that verifies against the system's store for the
// host name; one whose fingerprint is the stored one; otherwise the question is asked, and without a question the
// certificate is refused.
class CertificateTrust
{
public:
    // Answers whether to trust a certificate; `changed` is true when another fingerprint is stored.
    using Question = std::function<bool(const ServerCertificate& certificate, bool changed)>;
    enum class Source { System, StoredFingerprint, Question };

    // Any text: hex in any case, with or without colons; an empty text stores nothing.
    void setStoredFingerprint(const QString& fingerprint);
    const QString& storedFingerprint() const { return m_stored; }
    void setQuestion(Question question) { m_question = std::move(question); }

    // How the certificate came to be trusted; FtpTlsError CertificateRefused when it is not.
    Source check(const ServerCertificate& certificate, bool systemVerified) const;

private:
    QString m_stored;
    Question m_question;
};
