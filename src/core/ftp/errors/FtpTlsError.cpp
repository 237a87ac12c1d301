/*
 * Builds the message of a TLS failure from a fixed sentence for its kind, plus a detail where one
 * is given. The two constructors fill different members: one takes any kind with a detail and
 * leaves the certificate unset, the other fixes the kind to CertificateRefused and stores the
 * certificate.
 */
#include "ftp/errors/FtpTlsError.h"

namespace
{
QString text(FtpTlsError::Kind kind)
{
    switch (kind) {
    case FtpTlsError::Kind::NotOffered:
        return QStringLiteral("The server does not offer TLS.");
    case FtpTlsError::Kind::Handshake:
        return QStringLiteral("The TLS handshake with the server failed.");
    case FtpTlsError::Kind::NoCertificate:
        return QStringLiteral("The server showed no certificate.");
    case FtpTlsError::Kind::CertificateRefused:
        return QStringLiteral("The server's certificate was not trusted.");
    case FtpTlsError::Kind::DataCertificate:
        return QStringLiteral("The server showed another certificate on a data connection.");
    case FtpTlsError::Kind::Broken:
        return QStringLiteral("The TLS connection to the server broke.");
    case FtpTlsError::Kind::WeakKey:
        return QStringLiteral("The key of the server's certificate is too weak.");
    }
    // Reached only by a value outside the enumeration, as each kind returns above.
    return {};
}
} // namespace

FtpTlsError::FtpTlsError(Kind kind, const QString& detail)
    : FtpError(detail.isEmpty() ? text(kind) : text(kind) + u'\n' + detail)
    , m_kind(kind)
    , m_detail(detail)
{
}

// The detail stays empty here, so the message is the summary alone.
FtpTlsError::FtpTlsError(const ServerCertificate& certificate, bool changed)
    : FtpError(text(Kind::CertificateRefused))
    , m_kind(Kind::CertificateRefused)
    , m_certificate(certificate)
    , m_changed(changed)
{
}
