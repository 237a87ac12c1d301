#include "upload/FtpErrorText.h"

#include "base/AppError.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpConnectionLostError.h"
#include "ftp/FtpLocalFileError.h"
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

// The system's own reason (in the system's language) follows where there is one.
QString localFileText(const FtpLocalFileError& error)
{
    switch (error.kind()) {
    case FtpLocalFileError::Kind::Open:
        return QStringLiteral("Не удалось открыть файл \"%1\". %2").arg(error.path(), error.reason());
    case FtpLocalFileError::Kind::NotRegular:
        return QStringLiteral("Не удалось открыть файл \"%1\": это не обычный файл.").arg(error.path());
    case FtpLocalFileError::Kind::Read:
        return QStringLiteral("Не удалось прочитать файл \"%1\". %2").arg(error.path(), error.reason());
    case FtpLocalFileError::Kind::Changed:
        break;
    }
    return QStringLiteral("Файл \"%1\" изменился во время выгрузки.").arg(error.path());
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
    if (const auto* local = dynamic_cast<const FtpLocalFileError*>(&error))
        return localFileText(*local);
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
