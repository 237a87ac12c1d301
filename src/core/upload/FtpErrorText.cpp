#include "upload/FtpErrorText.h"

#include "base/AppError.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpConnectionLostError.h"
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

bool isTransientFailure(const std::exception& error)
{
    if (dynamic_cast<const FtpConnectionLostError*>(&error))
        return true;
    if (const auto* tls = dynamic_cast<const FtpTlsError*>(&error))
        return tls->kind() == FtpTlsError::Kind::Broken;
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&error))
        return reply->code() / 100 == 4;
    if (const auto* socket = dynamic_cast<const FtpSocketError*>(&error)) {
        switch (socket->number()) {
        case 10050: // network down
        case 10051: // network unreachable
        case 10052: // dropped on reset
        case 10053: // aborted
        case 10054: // reset
        case 10060: // timed out
        case 10061: // refused
        case 10064: // host down
        case 10065: // no route to host
            return true;
        default:
            return false;
        }
    }
    return false;
}
