/*
 * Builds the Russian texts an operator reads about a run: statuses, failures, notes for a log
 * line, and why a notification or a record file failed. failure() finds the exception's type by
 * dynamic_cast and passes it to the helper for that type, which picks a sentence by kind;
 * logFailure() answers two kinds itself and leaves the rest to failure(). Other texts nest: a
 * reason function makes the tail of a sentence, which goes into a frame such as
 * notificationFailedText(), so spaces, brackets and closing periods must match between the pieces.
 * The functions share no state.
 */
#include "upload/RunTexts.h"

#include "base/AppError.h"
#include "ftp/FtpErrors.h"

#include <QDir>
#include <QNetworkReply>

namespace
{
QString shown(const QString& path)
{
    // On Windows C:/data/a.log is shown as C:\data\a.log; on other systems the path stays as it
    // is.
    return QDir::toNativeSeparators(path);
}

// The operator's words for a failure of TLS.
QString tlsFailureText(FtpTlsError::Kind kind)
{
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
    // Changed leaves by break and shares the sentence at the end, so a kind added without a case
    // would also be told as a changed file. Path and reason go into one arg() call, which fills
    // both places in a single pass: a path holding "%2" stays as it is, where chained calls would
    // put the reason into it.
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

QString connectionLostText(const FtpConnectionLostError& error)
{
    // Two kinds keep the exception's own message, so a change to that message changes what the
    // operator sees; logFailure() answers the same two itself before it gets here. DuringTransfer
    // shares the final sentence with a kind that has no case.
    switch (error.kind()) {
    case FtpConnectionLostError::Kind::Closed:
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
    // detail() differs by kind: for ReplyLineTooLong and ReplyTooLong it is the limit in bytes,
    // for the kinds with quotes it is the server's text. The last two kinds do not use it.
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
    // LineBreakInFileName leaves by break, so its sentence is also the answer for a value without
    // a case.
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

QString durationText(std::chrono::milliseconds time)
{
    // Whole seconds from 1 s up are shown in seconds, other times in milliseconds, so nothing is
    // rounded away: 10000 gives "10 с", 1500 gives "1500 мс", and 0 fails the first test and gives
    // "0 мс".
    if (time.count() >= 1000 && time.count() % 1000 == 0)
        return QStringLiteral("%1 с").arg(time.count() / 1000);
    return QStringLiteral("%1 мс").arg(time.count());
}
} // namespace

// --- statuses of a run ----------------------------------------------------------------------------------------------

QString RunTexts::connectedText()
{
    return QStringLiteral("Подключение прошло успешно!!!");
}

QString RunTexts::sendingText(const QString& name)
{
    return QStringLiteral("Выгрузка ") + name;
}

QString RunTexts::sentText(const QString& name)
{
    return QStringLiteral("Файл ") + name + QStringLiteral(" успешно выгружен!");
}

QString RunTexts::allSentText()
{
    return QStringLiteral("Успешно выгружено!!!");
}

QString RunTexts::testPassedText()
{
    return QStringLiteral("Успешно!!!");
}

QString RunTexts::unchangedText(const QString& name)
{
    return QStringLiteral("Файл %1 не изменился, пропущен.").arg(name);
}

QString RunTexts::retryText(int seconds, int retry, int retries)
{
    return QStringLiteral("Повтор через %1 с (попытка %2 из %3)...").arg(seconds).arg(retry).arg(retries);
}

QString RunTexts::busyText()
{
    return QStringLiteral("Выгрузка уже выполняется.");
}

QString RunTexts::missingFolderText(const QString& folderText)
{
    return QStringLiteral("Каталог ") + folderText + QStringLiteral(" не существует, проверти настройки!");
}

QString RunTexts::noFilesText()
{
    return QStringLiteral("Нет файлов для выгрузки.");
}

// --- checks after a store -------------------------------------------------------------------------------------------

QString RunTexts::incompleteText(const QString& name, qint64 stored, qint64 sent)
{
    // The server's size comes first, the sent size second: stored 700 and sent 1000 read "700 из
    // 1000 байт". Plain markers print the digits without group separators.
    return QStringLiteral("Файл %1 на сервере неполный: %2 из %3 байт.").arg(name).arg(stored).arg(sent);
}

QString RunTexts::largerText(const QString& name, qint64 stored, qint64 sent)
{
    return QStringLiteral("Файл %1 на сервере больше отправленного: %2 из %3 байт.").arg(name).arg(stored).arg(sent);
}

QString RunTexts::hashMismatchText(const QString& name, const QString& algorithm)
{
    return QStringLiteral("Файл %1 на сервере отличается от отправленного (%2).").arg(name, algorithm);
}

QString RunTexts::notRenamedText(const QString& name)
{
    return QStringLiteral("Сервер не переименовал файл %1.").arg(name);
}

QString RunTexts::notFoundText(const QString& name)
{
    return QStringLiteral("Файл %1 не найден на сервере после выгрузки.").arg(name);
}

QString RunTexts::folderText(const QString& name)
{
    return QStringLiteral("На сервере под именем %1 находится каталог.").arg(name);
}

// --- notes on a file's log line -------------------------------------------------------------------------------------

QString RunTexts::resumedNote(qint64 from)
{
    // Starts with a space and stands in brackets, like the other notes of this group, so it can go
    // straight after a line's text and several can follow one another.
    return QStringLiteral(" (продолжено с байта %1)").arg(from);
}

QString RunTexts::resumedProvenNote(qint64 from, const QString& algorithm)
{
    return QStringLiteral(" (продолжено с байта %1, начало сверено: %2)").arg(from).arg(algorithm);
}

QString RunTexts::verifiedNote(const QString& algorithm)
{
    return QStringLiteral(" (сверено: %1)").arg(algorithm);
}

QString RunTexts::retryNote(int retry, int retries)
{
    return QStringLiteral(" (будет повтор %1 из %2)").arg(retry).arg(retries);
}

QString RunTexts::sizeUnconfirmedNote()
{
    return QStringLiteral(" (размер на сервере не подтверждён)");
}

QString RunTexts::hashNotReceivedNote(const QString& why)
{
    return QStringLiteral(" (хеш не получен: %1; проверен размер)").arg(why);
}

QString RunTexts::modeNotRestoredNote(int mode, const QString& reply)
{
    // The mode is written in octal, padded with zeros to four digits: 420 gives 0644 and 493 gives
    // 0755. The reply is filled in last, so a percent sign in the server's words is not read as a
    // marker by a later arg().
    return QStringLiteral(" (права %1 не восстановлены: %2)").arg(mode, 4, 8, QLatin1Char('0')).arg(reply);
}

QString RunTexts::nonAtomicNote(const QString& asideName)
{
    return QStringLiteral(" (замена не атомарная: прежний файл на время переименован в %1)").arg(asideName);
}

QString RunTexts::asideLeftNote(const QString& asideName, const QString& reply)
{
    return QStringLiteral(" (прежний файл остался под именем %1: %2)").arg(asideName, reply);
}

QString RunTexts::noRenameNote()
{
    return QStringLiteral(" (сервер не переименовывает файлы: файл отправлен ещё раз под своим именем)");
}

QString RunTexts::longNameNote()
{
    return QStringLiteral(" (имя слишком длинное для временного: файл записан сразу под своим именем)");
}

QString RunTexts::noTemporaryNote()
{
    return QStringLiteral(" (временный файл создать нельзя: файл записан сразу под своим именем)");
}

// --- failures -------------------------------------------------------------------------------------------------------

QString RunTexts::failure(const std::exception& error)
{
    // The tests run in order and the first one that returns decides, so a derived type must be
    // tested before its base. A reply or socket error whose number is not listed does not return:
    // it goes on through the later tests and, if none matches, ends at exceptionMessage().
    if (dynamic_cast<const FtpAbortedError*>(&error))
        return QStringLiteral("Выгрузка прервана.");
    // The library's own words (OpenSSL reasons) stay in message() for those who look further.
    if (const auto* tls = dynamic_cast<const FtpTlsError*>(&error))
        return tlsFailureText(tls->kind());
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&error)) {
        // These sentences are chosen by the code alone and leave out the server's own words; a
        // 553, for instance, goes on to the tests below.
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

QString RunTexts::logFailure(const std::exception& error)
{
    // These two kinds must be caught before failure() is called, since connectionLostText() would
    // return the exception's message for them, the wording kept for the window. Other failures
    // read the same in the log as in failure().
    if (const auto* lost = dynamic_cast<const FtpConnectionLostError*>(&error)) {
        if (lost->kind() == FtpConnectionLostError::Kind::Closed)
            return QStringLiteral("Сервер закрыл соединение.");
        if (lost->kind() == FtpConnectionLostError::Kind::ReadTimeout)
            return QStringLiteral("Сервер не ответил за время ожидания.");
    }
    return failure(error);
}

QString RunTexts::failureDetail(const std::exception& error)
{
    // Only a failed handshake has a detail to add; other TLS kinds and other exceptions give an
    // empty text, as does a detail of nothing but white space. failure() leaves this detail out,
    // as its TLS sentences come from the kind alone.
    const auto* tls = dynamic_cast<const FtpTlsError*>(&error);
    if (!tls || tls->kind() != FtpTlsError::Kind::Handshake)
        return {};
    return tls->detail().trimmed();
}

// --- the run's own notes --------------------------------------------------------------------------------------------

QString RunTexts::lockFailedText(const QString& path, const QString& reason)
{
    // The template closes with its own period, so one at the end of the reason is cut first:
    // "Access is denied." goes in as "Access is denied" and the line ends with a single period.
    return QStringLiteral("Не удалось открыть файл блокировки %1: %2.")
        .arg(shown(path), reason.endsWith(u'.') ? reason.chopped(1) : reason);
}

QString RunTexts::certificateNotStoredText(const QString& reason)
{
    return QStringLiteral("Отпечаток сертификата не сохранён: %1").arg(reason);
}

QString RunTexts::logNotWrittenText(const QString& path, const QString& reason)
{
    return QStringLiteral("Журнал выгрузки %1 не записывается: %2").arg(shown(path), reason);
}

QString RunTexts::summaryNotWrittenText(const QString& path, const QString& reason)
{
    return QStringLiteral("Сводка выгрузки %1 не записана: %2").arg(shown(path), reason);
}

QString RunTexts::badFileNameReason()
{
    return QStringLiteral("Неверное имя файла.");
}

QString RunTexts::summaryNotPrintedText()
{
    return QStringLiteral("Сводка выгрузки не выведена: стандартный вывод закрыт или недоступен.");
}

QString RunTexts::notificationFailedText(const QString& shownUrl, const QString& reason)
{
    // RunNotifier passes its shownUrl() here, scheme and host only, so a token in the address
    // stays out of the text. The reason follows a colon, which is why the notification reasons
    // below start in lower case and bring the closing period.
    return QStringLiteral("Уведомление на %1 не доставлено: %2").arg(shownUrl, reason);
}

QString RunTexts::unrecognisedAddressText()
{
    return QStringLiteral("(адрес не распознан)");
}

QString RunTexts::notificationSchemeReason()
{
    return QStringLiteral("адрес должен начинаться с http:// или https://.");
}

QString RunTexts::notificationNoEventLoopReason()
{
    return QStringLiteral("сеть недоступна без цикла событий программы.");
}

QString RunTexts::notificationNoHttpsReason()
{
    return QStringLiteral("эта сборка программы не поддерживает HTTPS (библиотека TLS не найдена).");
}

QString RunTexts::notificationCancelledReason()
{
    // Used when the thread was asked to stop before the request's time was up; from then on the
    // same stop is told as a time-out.
    return QStringLiteral("ответ не получен до конца выгрузки.");
}

QString RunTexts::notificationTimedOutReason(std::chrono::milliseconds time)
{
    // The time is the limit set for the request, not a measured one: the default 10000 ms reads
    // "10 с".
    return QStringLiteral("сервер не ответил за %1.").arg(durationText(time));
}

QString RunTexts::notificationRedirectReason(int status)
{
    return QStringLiteral("сервер ответил кодом HTTP %1 (перенаправление не выполняется).").arg(status);
}

QString RunTexts::notificationStatusReason(int status)
{
    return QStringLiteral("сервер ответил кодом HTTP %1.").arg(status);
}

QString RunTexts::notificationCertificateReason(const QString& detail)
{
    // The detail can be empty because RunNotifier held back Qt's words when they contained a piece
    // of the address; the brackets are then dropped too.
    return detail.isEmpty() ? QStringLiteral("сертификат сервера не подтверждён.")
                            : QStringLiteral("сертификат сервера не подтверждён (%1).").arg(detail);
}

QString RunTexts::notificationNetworkReason(int error, const QString& detail)
{
    // The listed errors ignore the detail, so Qt's wording shows only for the rest. TimeoutError
    // is one the network layer reports: RunNotifier checks its own limit earlier and uses
    // notificationTimedOutReason() for it.
    switch (QNetworkReply::NetworkError(error)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("сервер отказал в соединении.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("адрес сервера не найден.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение, не ответив.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("сервер не ответил вовремя.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("не удалось установить защищённое соединение с сервером.");
    default:
        break;
    }
    // Without words to show, the number remains as a clue: error 99 gives "ошибка сети (код 99)."
    return detail.isEmpty() ? QStringLiteral("ошибка сети (код %1).").arg(error)
                            : QStringLiteral("ошибка сети (%1).").arg(detail);
}

QString RunTexts::recordUnusableText(const QString& path, const QString& reason)
{
    // The reason ends the sentence and has to bring the period: recordSetAsideReason(),
    // recordAsideFailedReason() and recordNoPathReason() have one, the bare reasons between them
    // do not.
    return QStringLiteral("Файл учёта доставленных файлов %1 не используется: %2").arg(shown(path), reason);
}

QString RunTexts::recordNotWrittenText(const QString& path, const QString& reason)
{
    return QStringLiteral("Файл учёта доставленных файлов %1 не записан: %2").arg(shown(path), reason);
}

QString RunTexts::recordSetAsideReason(const QString& reason, const QString& asidePath)
{
    // Takes a reason without a period, since a semicolon follows, and closes the sentence itself:
    // recordTooLargeReason() with the path a.bad gives "файл слишком велик; при следующей записи
    // он будет сохранён как a.bad."
    return QStringLiteral("%1; при следующей записи он будет сохранён как %2.").arg(reason, shown(asidePath));
}

QString RunTexts::recordUnreadableReason(const QString& reason)
{
    return QStringLiteral("файл не читается (%1)").arg(reason);
}

QString RunTexts::recordTooLargeReason()
{
    return QStringLiteral("файл слишком велик");
}

QString RunTexts::recordBadJsonReason(int offset)
{
    return QStringLiteral("неверный JSON в позиции %1").arg(offset);
}

QString RunTexts::recordWrongFormatReason()
{
    return QStringLiteral("это не файл учёта этой версии программы");
}

QString RunTexts::recordBadEntryReason(qsizetype number)
{
    // The number is printed as passed, so the caller decides whether counting starts at 0 or 1.
    return QStringLiteral("запись %1 неполна или неверна").arg(number);
}

QString RunTexts::recordAsideFailedReason(const QString& asidePath)
{
    return QStringLiteral("прежний файл не удалось сохранить как %1.").arg(shown(asidePath));
}

QString RunTexts::recordNoPathReason()
{
    return QStringLiteral("файл не указан.");
}
