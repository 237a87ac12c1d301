/*
 * Turns a kind of TLS failure into its message, adding the detail after a line break when there is
 * one, and keeps the kind so that callers can choose by it instead of by text.
 */
#include "ftp/FtpTlsError.h"

FtpTlsError::FtpTlsError(Kind kind, const QString& detail)
    : AppError(detail.isEmpty() ? text(kind) : text(kind) + u'\n' + detail)
    , m_kind(kind)
{
}

// A certificate passed in fixes the kind as CertificateRefused, and the message then carries no
// detail.
FtpTlsError::FtpTlsError(const ServerCertificate& certificate, bool changed)
    : AppError(text(Kind::CertificateRefused))
    , m_kind(Kind::CertificateRefused)
    , m_certificate(certificate)
    , m_changed(changed)
{
}

QString FtpTlsError::text(Kind kind)
{
    switch (kind) {
    case Kind::NotOffered:
        return QStringLiteral("Сервер не поддерживает шифрование.");
    case Kind::Handshake:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    case Kind::CertificateRefused:
        return QStringLiteral("Сертификат сервера не принят.");
    case Kind::DataCertificate:
        return QStringLiteral("Сервер предъявил для передачи данных другой сертификат.");
    case Kind::Broken:
        return QStringLiteral("Защищённое соединение с сервером нарушено.");
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn of a kind left out.
    return {};
}
