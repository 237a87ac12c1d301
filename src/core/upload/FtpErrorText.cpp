#include "upload/FtpErrorText.h"

#include "base/AppError.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"

namespace
{
// The operator's words for a failure of TLS.
QString tlsFailureText(FtpTlsError::Kind kind)
{
    switch (kind) {
    case FtpTlsError::Kind::NotOffered:
        return QStringLiteral("Сервер не поддерживает шифрование.");
    case FtpTlsError::Kind::Handshake:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    case FtpTlsError::Kind::CertificateRefused:
        return QStringLiteral("Сертификат сервера не принят.");
    case FtpTlsError::Kind::DataCertificate:
        return QStringLiteral("Сервер предъявил для передачи данных другой сертификат.");
    case FtpTlsError::Kind::Broken:
        return QStringLiteral("Защищённое соединение с сервером нарушено.");
    case FtpTlsError::Kind::WeakKey:
        return QStringLiteral("Ключ сертификата сервера слишком слабый.");
    }
    return {};
}
} // namespace

QString translateFtpError(const std::exception& error)
{
    if (dynamic_cast<const FtpAbortedError*>(&error))
        return QStringLiteral("Выгрузка прервана.");
    // The library's own words (OpenSSL reasons) stay in message() for those who look further.
    if (const auto* tls = dynamic_cast<const FtpTlsError*>(&error))
        return tlsFailureText(tls->kind());
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&error)) {
        if (reply->code() == 550)
            return QStringLiteral("Удаленный каталог не существует.");
        if (reply->code() == 530)
            return QStringLiteral("Неверное Логин или Пароль.");
    }
    if (const auto* socket = dynamic_cast<const FtpSocketError*>(&error)) {
        // Refused (nothing listens) or reset (the server dropped the connection).
        if (socket->number() == 10061 || socket->number() == 10054)
            return QStringLiteral("Не удалось подключиться к серверу.");
    }
    return exceptionMessage(error);
}

QString ftpErrorDetail(const std::exception& error)
{
    const auto* tls = dynamic_cast<const FtpTlsError*>(&error);
    if (!tls || tls->kind() != FtpTlsError::Kind::Handshake)
        return {};
    // The first line is the library's own summary; OpenSSL's reason follows it.
    const QString message = tls->message();
    const qsizetype end = message.indexOf(u'\n');
    return end < 0 ? QString() : message.mid(end + 1).trimmed();
}
