// The operator's texts of a run: the failure of a session by its kind, and the texts the README quotes.
#include "upload/RunTexts.h"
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
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
// Pins the operator's texts from two sides. First, each table entry throws one exception, and the
// parameterized test compares what RunTexts::failure makes of it with the full expected text.
// Second, the quotes in the README's troubleshooting section are turned into patterns and matched
// against texts made on the spot by RunTexts, in both directions. No expected wording is repeated
// on that second side, so a reworded text needs its table entry and, if the notes quote it, the
// README changed together.
struct TranslationCase {
    // Becomes the last part of the test's name, so GoogleTest needs it unique in the table and
    // made of letters, digits and underscores only.
    const char* name;
    // A callable and not a stored exception: the cases throw different types, and a copy held as
    // std::exception would lose the kind, code or number that the text is chosen by.
    std::function<void()> raise;
    // UTF-8, with any local path written with forward slashes; the test converts both before
    // comparing.
    const char* expected;
};

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class RunTextsFailure : public testing::TestWithParam<TranslationCase>
{
};

// Throws the case's exception and catches it by reference to the common base, so RunTexts::failure
// gets the whole object and has to find out the real type by itself, as it would for any caller
// holding a std::exception.
TEST_P(RunTextsFailure, appliesTheFirstMatchingRule)
{
    try {
        GetParam().raise();
        // Reached only if the callable returns normally. FAIL records the failure and leaves the
        // test, so a case that forgets to throw cannot pass.
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        // A local path is shown in the system's own form.
        const QString path = QStringLiteral("\"/c/a.zip\"");
        // The replaced piece includes its quotation marks, so only the quoted path changes: on
        // Windows the slashes of "/c/a.zip" become backslashes, elsewhere nothing changes.
        // Converting the whole text would also alter the slashes of "I/O error." and "HTTP/1.1".
        EXPECT_EQ(
            RunTexts::failure(e), QString::fromUtf8(GetParam().expected).replace(path, QDir::toNativeSeparators(path)));
    }
}

using LostKind = FtpConnectionLostError::Kind;
using ProtocolKind = FtpProtocolError::Kind;
using UsageKind = FtpUsageError::Kind;

// These three texts are each expected by more than one case. For example, socket errors 10061 and
// 10054 must both give noConnection, although their messages differ.
const char* const missingDirectory = "Удаленный каталог не существует.";
const char* const badLogin = "Неверное Логин или Пароль.";
const char* const noConnection = "Не удалось подключиться к серверу.";

// The cases named "...BeforeSocketNumber" guard the order of the rules: reply 550 with the text
// "Socket Error # 10061" must still give the missing directory, so the reply code decides and not
// a number found in the words. Names ending in "Unchanged" mark texts passed on as the exception
// gives them, line breaks included. The lambda at the end turns each name into the test's suffix,
// so one case can be run alone by a filter.
INSTANTIATE_TEST_SUITE_P(Failures, RunTextsFailure,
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
                // For a file that cannot be opened the reason follows as a sentence of its own,
                // with its full stop taken from the reason and not added.
                throw FtpLocalFileError(
                    FtpLocalFileError::Kind::Open, QStringLiteral("/c/a.zip"), QStringLiteral("Permission denied."));
            },
            "Не удалось открыть файл \"/c/a.zip\". Permission denied." },
        TranslationCase { "localFileNotRegular",
            [] {
                // The reason "x" is given but missing from the expected text: for this kind the
                // words are fixed, and a reason that slipped through would fail the comparison.
                throw FtpLocalFileError(
                    FtpLocalFileError::Kind::NotRegular, QStringLiteral("/c/a.zip"), QStringLiteral("x"));
            },
            "Не удалось открыть файл \"/c/a.zip\": это не обычный файл." },
        TranslationCase { "localFileUnreadable",
            [] {
                // Same shape as the open failure but with the verb for reading, so the two kinds
                // cannot be swapped unnoticed.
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
                // One character over the limit of an excerpt: 81 x's and a line break go in, 80
                // x's and three dots are expected. The line break must not show up in the
                // operator's text either. The EPSV case below covers the other half of the
                // clean-up, an escape character shown as "?".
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

// Here the whole sentence is compared, spaces included, because the folder is put in without
// trimming or changing its separators.
TEST(MissingFolderText, quotesTheFolderAsTyped)
{
    // The folder stands between two single spaces, so an empty one leaves two spaces in a row. In
    // the next check the typed spaces add to those, which gives two on each side of /data/kat.
    EXPECT_EQ(RunTexts::missingFolderText(QString()), QStringLiteral("Каталог  не существует, проверти настройки!"));
    EXPECT_EQ(RunTexts::missingFolderText(QStringLiteral(" /data/kat ")),
        QStringLiteral("Каталог  /data/kat  не существует, проверти настройки!"));
}

// A quoted text of the README as a pattern: "…" stands for a name or a path, N and M for numbers, ALG for the name
// of a hash.
QRegularExpression quotePattern(const QString& quote)
{
    // The look-around keeps a placeholder letter from being found inside a word or number: the N
    // of "NUL" stays literal, while the N in "N of M" is replaced. \p{L} counts Cyrillic letters
    // as letters too, which matters since most of these texts are Russian.
    static const QRegularExpression placeholder(QStringLiteral("…|(?<![\\p{L}\\d])(?:N|M|ALG)(?![\\p{L}\\d])"));
    QString pattern;
    // Start of the part of the quote not yet copied, which is the end of the last placeholder.
    qsizetype from = 0;
    for (auto found = placeholder.globalMatch(quote); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        // Literal text is escaped, so a full stop or bracket in a quote matches only itself and
        // not any character.
        pattern += QRegularExpression::escape(quote.mid(from, match.capturedStart() - from));
        const QString name = match.captured();
        // Each placeholder needs at least one character. "…" takes anything within a line, ALG
        // takes a name such as SHA-256, and the last branch serves both N and M, which take digits
        // only. With 12 and 34 as sizes, "N of M" becomes "\d+ of \d+".
        pattern += name == QStringLiteral("…") ? QStringLiteral(".+")
            : name == QLatin1String("ALG")     ? QStringLiteral("[A-Z0-9-]+")
                                               : QStringLiteral("\\d+");
        from = match.capturedEnd();
    }
    // The tail after the last placeholder; for a quote without placeholders this is the whole
    // quote.
    pattern += QRegularExpression::escape(quote.mid(from));
    // Anchored at both ends, so a quote has to match a text in full. Without this, a quote that
    // had lost its last words would still be found inside the longer text.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// Every text in double quotes inside the bold lead of an item of the README's troubleshooting notes, its line breaks
// made spaces.
QStringList troubleshootingQuotes()
{
    // README_PATH has to expand to a string literal, since QStringLiteral accepts nothing else.
    QFile readme(QStringLiteral(README_PATH));
    // Failure to open and a missing section both give an empty list, which the calling test turns
    // into a failure.
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    // The heading must stand on a line of its own, with a line feed before and after it. The file
    // is read without newline translation, so the line ends have to be plain line feeds.
    const qsizetype start = text.indexOf(QStringLiteral("\n## Troubleshooting\n"));
    if (start < 0)
        return {};
    // The search starts one past the section's own leading line feed, otherwise it would find the
    // same heading again. The space after "##" lets "###" subheadings stay part of the section.
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    // When no further heading follows, the length -1 makes mid take everything up to the end of
    // the file.
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    // The lazy match ends at the nearest closing asterisks, so two bold leads are not joined into
    // one. The option lets a lead run over a line break, which a plain dot would not cross.
    static const QRegularExpression bold(
        QStringLiteral("\\*\\*(.+?)\\*\\*"), QRegularExpression::DotMatchesEverythingOption);
    // Needs no such option: a negated character class matches line breaks anyway.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    QStringList quotes;
    // Quotes are looked for only inside the captured bold text, so those in the explanations that
    // follow a lead are not held against the program.
    for (auto lead = bold.globalMatch(section); lead.hasNext();) {
        const QString span = lead.next().captured(1);
        for (auto quote = quoted.globalMatch(span); quote.hasNext();)
            quotes << quote.next().captured(1).simplified();
    }
    return quotes;
}

// The operator looks a text up in the README by its words: a text reworded here or there leaves the notes pointing at
// nothing. Each quote must be a text the program makes, and each text below must still be quoted, so that the table
// stays the README's list (and a README the test cannot read fails it).
TEST(RunTextsReadme, troubleshootingQuotesOnlyTextsTheProgramMakes)
{
    const QString name = QStringLiteral("a.zip");
    const QString folder = QStringLiteral("/srv/catalogs");
    using TlsKind = FtpTlsError::Kind;
    // The label only names an entry in a failure message. An entry added here must also be quoted
    // in the README's notes, or the last loop fails; a new quote in the notes likewise needs an
    // entry here.
    const std::vector<std::pair<const char*, QString>> made {
        { "refused", RunTexts::failure(FtpSocketError(10061, QStringLiteral("Connection refused."))) },
        { "reply530", RunTexts::failure(FtpReplyError(530, QStringLiteral("Login incorrect."))) },
        { "reply550", RunTexts::failure(FtpReplyError(550, QStringLiteral("No such directory."))) },
        { "readTimeout", RunTexts::failure(FtpConnectionLostError(LostKind::ReadTimeout)) },
        // The notes quote the first line: the second is the system's own words.
        { "socketTimeout",
            RunTexts::failure(FtpSocketError(10060, QStringLiteral("Connection timed out."))).section(u'\n', 0, 0) },
        { "acceptTimeout", RunTexts::failure(FtpConnectionLostError(LostKind::AcceptTimeout)) },
        { "writeTimeout", RunTexts::failure(FtpConnectionLostError(LostKind::WriteTimeout)) },
        { "missingFolder", RunTexts::missingFolderText(folder) },
        { "incomplete", RunTexts::incompleteText(name, 12, 34) },
        { "larger", RunTexts::largerText(name, 34, 12) },
        { "stopped", RunTexts::failure(FtpAbortedError()) },
        { "tlsNotOffered", RunTexts::failure(FtpTlsError(TlsKind::NotOffered, QStringLiteral("504"))) },
        { "certificateRefused", RunTexts::failure(FtpTlsError(TlsKind::CertificateRefused, {})) },
        { "tlsBroken", RunTexts::failure(FtpTlsError(TlsKind::Broken, QStringLiteral("eof"))) },
        { "dataCertificate", RunTexts::failure(FtpTlsError(TlsKind::DataCertificate, {})) },
        { "hashMismatch", RunTexts::hashMismatchText(name, QStringLiteral("SHA-256")) },
        { "notFound", RunTexts::notFoundText(name) },
        { "notRenamed", RunTexts::notRenamedText(name) },
        { "folder", RunTexts::folderText(name) },
        { "lockFailed",
            RunTexts::lockFailedText(folder + QStringLiteral("/upload.lock"), QStringLiteral("Permission denied.")) },
        { "busy", RunTexts::busyText() },
        { "noFiles", RunTexts::noFilesText() },
        { "logNotWritten",
            RunTexts::logNotWrittenText(folder + QStringLiteral("/upload.log"), QStringLiteral("Is a directory")) },
        { "changedWhileSent",
            RunTexts::failure(FtpLocalFileError(FtpLocalFileError::Kind::Changed, folder + u'/' + name)) },
    };

    const QStringList quotes = troubleshootingQuotes();
    // Stops here because the loop over an empty list would check nothing, and the last loop would
    // then blame every single text instead of the README that was not read.
    ASSERT_FALSE(quotes.isEmpty()) << "no quoted texts read from " << README_PATH;
    // Runs parallel to made: quoted[i] tells whether some quote has matched made[i].
    std::vector<bool> quoted(made.size(), false);
    for (const QString& quote : quotes) {
        const QRegularExpression pattern = quotePattern(quote);
        // An invalid pattern matches nothing and would be reported as a text the program never
        // shows, so it is told apart first, with the pattern printed.
        ASSERT_TRUE(pattern.isValid()) << pattern.pattern().toStdString();
        bool found = false;
        // The loop does not stop at the first match, because one quote with placeholders may cover
        // several texts and each of them has to be marked.
        for (std::size_t i = 0; i < made.size(); ++i)
            if (pattern.match(made[i].second).hasMatch())
                found = quoted[i] = true;
        EXPECT_TRUE(found) << "the README quotes \"" << quote.toStdString() << "\", which the program never shows";
    }
    // The opposite direction: a text that no quote matched has been reworded in the code or
    // dropped from the notes.
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_TRUE(quoted[i]) << made[i].first << ": \"" << made[i].second.toStdString()
                               << "\" is quoted nowhere in the README's troubleshooting notes";
}
} // namespace
