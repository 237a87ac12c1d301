/*
 * Turns exceptions from an FTP session into texts for the operator and the log, and tells whether
 * a new attempt makes sense. translateFtpError() finds the type of the failure and passes it to a
 * helper that picks the words by kind; what no test claims keeps its own message. logFailureText()
 * replaces two of those results and leaves the rest to translateFtpError(). ftpErrorDetail() and
 * isTransientFailure() look at the exception itself, so changing a text does not change what is
 * tried again.
 */
#include "upload/FtpErrorText.h"

#include "base/AppError.h"
#include "ftp/FtpErrors.h"

namespace
{
// The operator's words for a failure of TLS.
QString tlsFailureText(FtpTlsError::Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a new kind
    // without a text. Until it gets one, the operator would see the empty string returned below.
    switch (kind) {
    case FtpTlsError::Kind::NotOffered:
        return QStringLiteral("Сервер не поддерживает шифрование.");
    case FtpTlsError::Kind::Handshake:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    case FtpTlsError::Kind::NoCertificate:
        return QStringLiteral("Сервер не предъявил сертификат.");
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
        // Both values go into one arg() call, so a "%2" that happens to be in the path is not
        // taken for the place of the reason. Two chained calls would replace it.
        return QStringLiteral("Не удалось открыть файл \"%1\". %2").arg(error.path(), error.reason());
    case FtpLocalFileError::Kind::NotRegular:
        return QStringLiteral("Не удалось открыть файл \"%1\": это не обычный файл.").arg(error.path());
    case FtpLocalFileError::Kind::Read:
        return QStringLiteral("Не удалось прочитать файл \"%1\". %2").arg(error.path(), error.reason());
    // Leaves the switch for the return below, which also serves any kind without a case; the
    // function therefore never gives an empty text. The next two helpers and usageText() end the
    // same way.
    case FtpLocalFileError::Kind::Changed:
        break;
    }
    return QStringLiteral("Файл \"%1\" изменился во время выгрузки.").arg(error.path());
}

QString connectionLostText(const FtpConnectionLostError& error)
{
    switch (error.kind()) {
    case FtpConnectionLostError::Kind::Closed:
    // Both kinds return the exception's own message, and logFailureText() catches the same two
    // before they get here; a change to this pair has to be matched there.
    case FtpConnectionLostError::Kind::ReadTimeout:
        // The window has always shown these two in these words; the troubleshooting notes quote them.
        return error.message();
    case FtpConnectionLostError::Kind::WriteTimeout:
        return QStringLiteral("Сервер не принимает данные: время ожидания истекло.");
    case FtpConnectionLostError::Kind::AcceptTimeout:
        return QStringLiteral("Сервер не открыл соединение для передачи данных за время ожидания.");
    case FtpConnectionLostError::Kind::DuringTransfer:
        break;
    }
    return QStringLiteral("Сервер закрыл соединение во время передачи.");
}

// The server's words come as the library quotes them: shortened and printable.
QString protocolText(const FtpProtocolError& error)
{
    // detail() stands for a number of bytes in the first two texts and for the server's words in
    // the next four. The last two kinds do without it.
    switch (error.kind()) {
    case FtpProtocolError::Kind::ReplyLineTooLong:
        return QStringLiteral("Сервер прислал строку ответа длиннее %1 байт.").arg(error.detail());
    case FtpProtocolError::Kind::ReplyTooLong:
        return QStringLiteral("Сервер прислал ответ длиннее %1 байт.").arg(error.detail());
    case FtpProtocolError::Kind::InvalidReply:
        return QStringLiteral("Сервер прислал неверный ответ: \"%1\".").arg(error.detail());
    case FtpProtocolError::Kind::SizeReply:
        return QStringLiteral("Сервер ответил на SIZE не размером файла: \"%1\".").arg(error.detail());
    case FtpProtocolError::Kind::PasvReply:
        return QStringLiteral("Сервер не назвал адрес в ответе на PASV: \"%1\".").arg(error.detail());
    case FtpProtocolError::Kind::EpsvReply:
        return QStringLiteral("Сервер не назвал порт в ответе на EPSV: \"%1\".").arg(error.detail());
    case FtpProtocolError::Kind::StoredEarly:
        return QStringLiteral("Сервер сообщил, что файл сохранён, раньше, чем получил его целиком.");
    case FtpProtocolError::Kind::UnreadableCertificate:
        break;
    }
    return QStringLiteral("Сертификат сервера не удалось прочитать.");
}

QString usageText(FtpUsageError::Kind kind)
{
    switch (kind) {
    case FtpUsageError::Kind::Busy:
        return QStringLiteral("Соединение с сервером занято другой операцией.");
    case FtpUsageError::Kind::NotConnected:
        return QStringLiteral("Нет соединения с сервером.");
    case FtpUsageError::Kind::AlreadyConnected:
        return QStringLiteral("Соединение с сервером уже установлено.");
    case FtpUsageError::Kind::LineBreakInUser:
        return QStringLiteral("Имя пользователя не должно содержать переводов строки и символов NUL.");
    case FtpUsageError::Kind::LineBreakInPassword:
        return QStringLiteral("Пароль не должен содержать переводов строки и символов NUL.");
    case FtpUsageError::Kind::LineBreakInDirectory:
        return QStringLiteral("Каталог на сервере не должен содержать переводов строки и символов NUL.");
    case FtpUsageError::Kind::LineBreakInFileName:
        break;
    }
    return QStringLiteral("Имя файла не должно содержать переводов строки и символов NUL.");
}
} // namespace

QString translateFtpError(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null when the type does not match, so the tests run
    // from top to bottom and the first one that returns decides. A type derived from another one
    // tested here must stand before it, or its own text is never reached.
    if (dynamic_cast<const FtpAbortedError*>(&error))
        return QStringLiteral("Выгрузка прервана.");
    // The library's own words (OpenSSL reasons) stay in message() for those who look further.
    if (const auto* tls = dynamic_cast<const FtpTlsError*>(&error))
        return tlsFailureText(tls->kind());
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&error)) {
        // Only 550 and 530 get words of their own. A reply such as 452 passes both tests and goes
        // on down the chain.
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
    if (const auto* lost = dynamic_cast<const FtpConnectionLostError*>(&error))
        return connectionLostText(*lost);
    if (const auto* protocol = dynamic_cast<const FtpProtocolError*>(&error))
        return protocolText(*protocol);
    if (const auto* usage = dynamic_cast<const FtpUsageError*>(&error))
        return usageText(usage->kind());
    // The socket failure texts, the server's own replies and the client's few texts the window has always shown.
    return exceptionMessage(error);
}

QString logFailureText(const std::exception& error)
{
    // The other kinds of a lost connection fall through to translateFtpError(), whose texts for
    // them are Russian already.
    if (const auto* lost = dynamic_cast<const FtpConnectionLostError*>(&error)) {
        if (lost->kind() == FtpConnectionLostError::Kind::Closed)
            return QStringLiteral("Сервер закрыл соединение.");
        if (lost->kind() == FtpConnectionLostError::Kind::ReadTimeout)
            return QStringLiteral("Сервер не ответил за время ожидания.");
    }
    return translateFtpError(error);
}

QString ftpErrorDetail(const std::exception& error)
{
    const auto* tls = dynamic_cast<const FtpTlsError*>(&error);
    // The type is tested before the kind, so tls is not read when it is null. An empty result
    // means there is nothing to add, not that there was no failure.
    if (!tls || tls->kind() != FtpTlsError::Kind::Handshake)
        return {};
    return tls->detail().trimmed();
}

bool isTransientFailure(const std::exception& error)
{
    // An exception from outside the FtpError family gives null and counts as permanent. For the
    // rest the exception's own recovery() decides, not the texts or codes above.
    const auto* failure = dynamic_cast<const FtpError*>(&error);
    return failure && failure->recovery() == FtpError::Recovery::Temporary;
}
