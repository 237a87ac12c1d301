#include "ftp/tls/CertificateTrust.h"

#include "ftp/errors/FtpTlsError.h"

void CertificateTrust::setStoredFingerprint(const QString& fingerprint)
{
    // A spoiled value still counts as stored: a certificate then asks with the warning instead of silently.
    m_stored = ServerCertificate::parseFingerprint(fingerprint).value_or(fingerprint.trimmed());
}

CertificateTrust::Source CertificateTrust::check(const ServerCertificate& certificate, bool systemVerified) const
{
    if (systemVerified)
        return Source::System;
    if (!m_stored.isEmpty() && m_stored == certificate.fingerprint())
        return Source::StoredFingerprint;
    const bool changed = !m_stored.isEmpty();
    if (m_question && m_question(certificate, changed))
        return Source::Question;
    throw FtpTlsError(certificate, changed);
}
