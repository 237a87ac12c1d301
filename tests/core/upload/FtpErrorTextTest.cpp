// The operator's text for each kind of failure of a session.
#include "upload/FtpErrorText.h"
#include "base/AppError.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpConnectionLostError.h"
#include "ftp/errors/FtpLocalFileError.h"
#include "ftp/errors/FtpProtocolError.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/errors/FtpUsageError.h"

#include "QtPrinters.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
// Throws failures of many kinds and checks two separate judgements on them: the text the operator
// reads, from translateFtpError, and whether a new attempt makes sense, from isTransientFailure.
// Both functions get a plain std::exception reference, so they have to find the real type, its
// kind or its number themselves. Each judgement has its own table of cases, and a case holds a
// function that throws, so one test body can raise unrelated exception types. The judgements do
// not follow from each other: a socket time-out keeps its original text and still counts as
// transient.
struct TranslationCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique there and hold only letters, digits and underscores.
    const char* name;
    // A function and not a stored exception: copying different types into a common std::exception
    // would slice off the kind and number the translation depends on.
    std::function<void()> raise;
    // UTF-8 text of the whole message. The comparison is for equality, so the quotes, the full
    // stop and any line break count too.
    const char* expected;
};

class TranslateFtpError : public testing::TestWithParam<TranslationCase>
{
};

// Where a failure could fit two rules, the order decides. A 550 reply whose text reads "Socket
// Error # 10061" must give the text for the directory, not the one for a failed connection.
TEST_P(TranslateFtpError, appliesTheFirstMatchingRule)
{
    try {
        // Must throw. If it returns, the next line fails the case, which would otherwise pass
        // without having compared anything.
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        // A local path is shown in the system's own form.
        const QString path = QStringLiteral("\"/c/a.zip\"");
        // The table writes paths with forward slashes. Where the system uses backslashes,
        // "/c/a.zip" is expected as "\c\a.zip". Only the quoted path is replaced, so slashes
        // elsewhere, such as those in "HTTP/1.1 400 Bad Request" or "I/O error.", stay as they
        // are.
        EXPECT_EQ(
            translateFtpError(e), QString::fromUtf8(GetParam().expected).replace(path, QDir::toNativeSeparators(path)));
    }
}

using LostKind = FtpConnectionLostError::Kind;
using ProtocolKind = FtpProtocolError::Kind;
using UsageKind = FtpUsageError::Kind;

// Shared by two 550 cases with unlike reply texts: the code alone selects this sentence, and the
// server's wording is dropped.
const char* const missingDirectory = "Удаленный каталог не существует.";
// The same for code 530, even when the reply's text contains "# 10054".
const char* const badLogin = "Неверное Логин или Пароль.";
// Expected for socket errors 10061 and 10054 only. Numbers 11001 and 10060 come through as "Socket
// Error # 11001" or "Socket Error # 10060", a line break and the system's text.
const char* const noConnection = "Не удалось подключиться к серверу.";

// Several inputs carry a decoy. The TLS cases hold "# 10054" in their detail and must still give
// the TLS sentence, so the kind has to be looked at before any number. Other cases pin what passes
// through unchanged: a 421 reply keeps both lines of its text without the code, and a plain
// AppError or std::runtime_error keeps its message. A new rule that matches on text instead of
// type would show up in these.
INSTANTIATE_TEST_SUITE_P(Failures, TranslateFtpError,
    testing::Values(
        TranslationCase { "reply550", [] { throw FtpReplyError(550, QStringLiteral("No such file or directory.")); },
            missingDirectory },
        TranslationCase { "reply550BeforeSocketNumber",
            [] { throw FtpReplyError(550, QStringLiteral("Socket Error # 10061")); }, missingDirectory },
        TranslationCase { "reply530", [] { throw FtpReplyError(530, QStringLiteral("Login incorrect.")); }, badLogin },
        TranslationCase {
            "reply530BeforeSocketNumber", [] { throw FtpReplyError(530, QStringLiteral("# 10054")); }, badLogin },
        // Local file faults: the library's kind, the operator's Russian words, the system's reason kept.
        TranslationCase { "localFileNotOpened",
            [] {
                // The system's reason follows the sentence after a space and brings its own full
                // stop, so the translation adds none.
                throw FtpLocalFileError(
                    FtpLocalFileError::Kind::Open, QStringLiteral("/c/a.zip"), QStringLiteral("Permission denied."));
            },
            "Не удалось открыть файл \"/c/a.zip\". Permission denied." },
        TranslationCase { "localFileNotRegular",
            [] {
                // The reason "x" is passed in but absent from the expected text: for this kind the
                // sentence says all there is, and a reason must not be appended.
                throw FtpLocalFileError(
                    FtpLocalFileError::Kind::NotRegular, QStringLiteral("/c/a.zip"), QStringLiteral("x"));
            },
            "Не удалось открыть файл \"/c/a.zip\": это не обычный файл." },
        TranslationCase { "localFileUnreadable",
            [] {
                // Reading differs from opening in the verb alone; the path and the reason are
                // placed in the same way.
                throw FtpLocalFileError(
                    FtpLocalFileError::Kind::Read, QStringLiteral("/c/a.zip"), QStringLiteral("I/O error."));
            },
            "Не удалось прочитать файл \"/c/a.zip\". I/O error." },
        TranslationCase { "localFileChangedWhileSent",
            [] { throw FtpLocalFileError(FtpLocalFileError::Kind::Changed, QStringLiteral("/c/a.zip")); },
            "Файл \"/c/a.zip\" изменился во время выгрузки." },
        TranslationCase {
            "refused", [] { throw FtpSocketError(10061, QStringLiteral("Connection refused.")); }, noConnection },
        TranslationCase {
            "reset", [] { throw FtpSocketError(10054, QStringLiteral("Connection reset by peer.")); }, noConnection },
        // Only a socket failure carries a number; the same text in another message is just text.
        TranslationCase {
            "numberInPlainMessageUnchanged", [] { throw AppError(QStringLiteral("x # 10054 y")); }, "x # 10054 y" },
        TranslationCase { "otherReplyUnchanged",
            [] { throw FtpReplyError(421, QStringLiteral("Too many users.\nTry later.")); },
            "Too many users.\nTry later." },
        TranslationCase { "hostNotFoundUnchanged",
            [] { throw FtpSocketError(11001, QStringLiteral("Host not found.")); },
            "Socket Error # 11001\nHost not found." },
        TranslationCase { "timeoutUnchanged",
            [] { throw FtpSocketError(10060, QStringLiteral("Connection timed out.")); },
            "Socket Error # 10060\nConnection timed out." },
        TranslationCase { "numberNeedsItsHash", [] { throw AppError(QStringLiteral("error 10061")); }, "error 10061" },
        TranslationCase {
            "clientMessage", [] { throw AppError(QStringLiteral("A Host is required")); }, "A Host is required" },
        TranslationCase { "foreignException", [] { throw std::runtime_error("disk full"); }, "disk full" },
        TranslationCase { "tlsNotOffered",
            [] { throw FtpTlsError(FtpTlsError::Kind::NotOffered, QStringLiteral("504 AUTH # 10054")); },
            "Сервер не поддерживает шифрование." },
        TranslationCase { "tlsHandshake",
            [] { throw FtpTlsError(FtpTlsError::Kind::Handshake, QStringLiteral("wrong version number")); },
            "Не удалось установить защищённое соединение с сервером." },
        TranslationCase { "tlsBroken",
            [] { throw FtpTlsError(FtpTlsError::Kind::Broken, QStringLiteral("Socket Error # 10054")); },
            "Защищённое соединение с сервером нарушено." },
        TranslationCase { "tlsDataCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::DataCertificate, {}); },
            "Сервер предъявил для передачи данных другой сертификат." },
        TranslationCase { "tlsNoCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::NoCertificate, {}); },
            "Сервер не предъявил сертификат." },
        // A connection gone quiet or away: two texts the window has always shown stay, the others are the
        // operator's words.
        TranslationCase { "closedByServerUnchanged", [] { throw FtpConnectionLostError(LostKind::Closed); },
            "Connection Closed Gracefully." },
        TranslationCase {
            "readTimeoutUnchanged", [] { throw FtpConnectionLostError(LostKind::ReadTimeout); }, "Read timed out." },
        TranslationCase { "writeTimeout", [] { throw FtpConnectionLostError(LostKind::WriteTimeout); },
            "Сервер не принимает данные: время ожидания истекло." },
        TranslationCase { "acceptTimeout", [] { throw FtpConnectionLostError(LostKind::AcceptTimeout); },
            "Сервер не открыл соединение для передачи данных за время ожидания." },
        TranslationCase { "closedDuringTransfer", [] { throw FtpConnectionLostError(LostKind::DuringTransfer); },
            "Сервер закрыл соединение во время передачи." },
        // A server that breaks the protocol: its words are quoted as the library gives them.
        TranslationCase { "replyLineTooLong",
            [] { throw FtpProtocolError(ProtocolKind::ReplyLineTooLong, QStringLiteral("65536")); },
            "Сервер прислал строку ответа длиннее 65536 байт." },
        TranslationCase { "replyTooLong",
            [] { throw FtpProtocolError(ProtocolKind::ReplyTooLong, QStringLiteral("1048576")); },
            "Сервер прислал ответ длиннее 1048576 байт." },
        TranslationCase { "invalidReply",
            [] { throw FtpProtocolError(ProtocolKind::InvalidReply, QStringLiteral("HTTP/1.1 400 Bad Request")); },
            "Сервер прислал неверный ответ: \"HTTP/1.1 400 Bad Request\"." },
        TranslationCase { "sizeReply",
            [] { throw FtpProtocolError(ProtocolKind::SizeReply, FtpProtocolError::excerpt(u"12 bytes")); },
            "Сервер ответил на SIZE не размером файла: \"12 bytes\"." },
        TranslationCase { "pasvReply",
            [] {
                // The input is 81 letters and a line break, 83 characters in all. The excerpt
                // keeps the first 80 and puts "..." in place of the rest, so the line break never
                // reaches the message. The EPSV case below shows the other treatment: a short
                // reply keeps its length, with its escape character turned into "?".
                throw FtpProtocolError(
                    ProtocolKind::PasvReply, FtpProtocolError::excerpt(QString(81, u'x') + QStringLiteral("\r\n")));
            },
            "Сервер не назвал адрес в ответе на PASV: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            "xxxxxxxxxxxxxxxxx...\"." },
        TranslationCase { "epsvReply",
            [] { throw FtpProtocolError(ProtocolKind::EpsvReply, FtpProtocolError::excerpt(u"(|||x|)\x1b[2J")); },
            "Сервер не назвал порт в ответе на EPSV: \"(|||x|)?[2J\"." },
        TranslationCase { "storedEarly", [] { throw FtpProtocolError(ProtocolKind::StoredEarly); },
            "Сервер сообщил, что файл сохранён, раньше, чем получил его целиком." },
        TranslationCase { "unreadableCertificate", [] { throw FtpProtocolError(ProtocolKind::UnreadableCertificate); },
            "Сертификат сервера не удалось прочитать." },
        // What the client refuses to do as asked.
        TranslationCase { "clientBusy", [] { throw FtpUsageError(UsageKind::Busy); },
            "Соединение с сервером занято другой операцией." },
        TranslationCase {
            "notConnected", [] { throw FtpUsageError(UsageKind::NotConnected); }, "Нет соединения с сервером." },
        TranslationCase { "alreadyConnected", [] { throw FtpUsageError(UsageKind::AlreadyConnected); },
            "Соединение с сервером уже установлено." },
        TranslationCase { "lineBreakInUser", [] { throw FtpUsageError(UsageKind::LineBreakInUser); },
            "Имя пользователя не должно содержать переводов строки и символов NUL." },
        TranslationCase { "lineBreakInPassword", [] { throw FtpUsageError(UsageKind::LineBreakInPassword); },
            "Пароль не должен содержать переводов строки и символов NUL." },
        TranslationCase { "lineBreakInDirectory", [] { throw FtpUsageError(UsageKind::LineBreakInDirectory); },
            "Каталог на сервере не должен содержать переводов строки и символов NUL." },
        TranslationCase { "lineBreakInFileName", [] { throw FtpUsageError(UsageKind::LineBreakInFileName); },
            "Имя файла не должно содержать переводов строки и символов NUL." }),
    [](const testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

// One failure with the verdict expected for it. It has no text, because this table does not look
// at the wording.
struct ClassCase {
    const char* name;
    // Throws when called inside the test, so building the table raises nothing.
    std::function<void()> raise;
    // True where a run may try again. The value is compared in both directions, so a failure
    // wrongly taken as lasting is caught as well as one wrongly repeated.
    bool transient;
};

// A suite separate from the translation cases, so both tables can use the same case names, such as
// "refused" or "tlsHandshake", without a clash.
class TransientFailure : public testing::TestWithParam<ClassCase>
{
};

// A run tries again only after what may pass; a refusal by the server, a doubtful certificate or a local fault
// would only fail again, or do harm (a wrong password sent once more).
TEST_P(TransientFailure, followsTheReplyClassAndTheKindOfFault)
{
    // The handler takes the base class by reference, which keeps the thrown object's real type for
    // isTransientFailure to examine.
    try {
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        // No case here depends on a message: the same type with the same number or kind should
        // give the same answer whatever its text.
        EXPECT_EQ(isTransientFailure(e), GetParam().transient);
    }
}

// For replies the first digit decides: 452 "No space" is transient and 552 "Quota exceeded" is
// not, though both concern room on the server. Socket errors are split by number, with 11001 the
// one that is not repeated. All the lost-connection kinds listed are transient, but among the TLS
// kinds only Broken is, since it means a connection that had worked was cut. Exceptions with no
// such class, like AppError and std::runtime_error, give false, so a new kind of failure needs a
// case here if it is to be retried.
INSTANTIATE_TEST_SUITE_P(Faults, TransientFailure,
    testing::Values(ClassCase { "reply421", [] { throw FtpReplyError(421, QStringLiteral("Too many users")); }, true },
        ClassCase { "reply425", [] { throw FtpReplyError(425, QStringLiteral("Can't open data")); }, true },
        ClassCase { "reply426", [] { throw FtpReplyError(426, QStringLiteral("Transfer aborted")); }, true },
        ClassCase { "reply451", [] { throw FtpReplyError(451, QStringLiteral("Local error")); }, true },
        ClassCase { "reply452", [] { throw FtpReplyError(452, QStringLiteral("No space")); }, true },
        ClassCase { "refused", [] { throw FtpSocketError(10061, QStringLiteral("Connection refused.")); }, true },
        ClassCase { "reset", [] { throw FtpSocketError(10054, QStringLiteral("Connection reset by peer.")); }, true },
        ClassCase { "timedOut", [] { throw FtpSocketError(10060, QStringLiteral("Connection timed out.")); }, true },
        ClassCase { "readTimedOut", [] { throw FtpConnectionLostError(LostKind::ReadTimeout); }, true },
        ClassCase { "closedByServer", [] { throw FtpConnectionLostError(LostKind::Closed); }, true },
        ClassCase { "writeTimedOut", [] { throw FtpConnectionLostError(LostKind::WriteTimeout); }, true },
        ClassCase { "acceptTimedOut", [] { throw FtpConnectionLostError(LostKind::AcceptTimeout); }, true },
        ClassCase { "closedDuringTransfer", [] { throw FtpConnectionLostError(LostKind::DuringTransfer); }, true },
        ClassCase { "tlsCut", [] { throw FtpTlsError(FtpTlsError::Kind::Broken, QStringLiteral("eof")); }, true },
        ClassCase { "reply530", [] { throw FtpReplyError(530, QStringLiteral("Login incorrect.")); }, false },
        ClassCase { "reply550", [] { throw FtpReplyError(550, QStringLiteral("No such directory")); }, false },
        ClassCase { "reply552", [] { throw FtpReplyError(552, QStringLiteral("Quota exceeded")); }, false },
        ClassCase { "reply553", [] { throw FtpReplyError(553, QStringLiteral("Bad file name")); }, false },
        ClassCase { "hostNotFound", [] { throw FtpSocketError(11001, QStringLiteral("Host not found.")); }, false },
        ClassCase { "certificateRefused",
            [] { throw FtpTlsError(FtpTlsError::Kind::CertificateRefused, QStringLiteral("x")); }, false },
        ClassCase { "dataCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::DataCertificate, {}); }, false },
        ClassCase {
            "tlsRefused", [] { throw FtpTlsError(FtpTlsError::Kind::NotOffered, QStringLiteral("504")); }, false },
        ClassCase {
            "tlsHandshake", [] { throw FtpTlsError(FtpTlsError::Kind::Handshake, QStringLiteral("x")); }, false },
        // A short file on the server and a local file fault are the client's own messages.
        ClassCase { "clientMessage", [] { throw AppError(QStringLiteral("Cannot open file")); }, false },
        // A server that breaks the protocol would break it again; a refused argument is refused again.
        ClassCase {
            "invalidReply", [] { throw FtpProtocolError(ProtocolKind::InvalidReply, QStringLiteral("x")); }, false },
        ClassCase { "storedEarly", [] { throw FtpProtocolError(ProtocolKind::StoredEarly); }, false },
        ClassCase {
            "unreadableCertificate", [] { throw FtpProtocolError(ProtocolKind::UnreadableCertificate); }, false },
        ClassCase { "lineBreakInFileName", [] { throw FtpUsageError(UsageKind::LineBreakInFileName); }, false },
        ClassCase { "tlsNoCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::NoCertificate, {}); }, false },
        ClassCase { "stopped", [] { throw FtpAbortedError(); }, false },
        ClassCase { "foreignException", [] { throw std::runtime_error("bad_alloc"); }, false }),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });
} // namespace
