// The upload sequence on its own, against pyftpdlib: the texts a run reports, and the transfer log it leaves.
#include "upload/UploadEngine.h"
#include "ClientSetting.h"
#include "LoopbackSocket.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "ftp/FtpClient.h"
#include "upload/RunTexts.h"
#include "upload/UploadLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
struct Report {
    QString text;
    UploadStatus status;
    bool operator==(const Report&) const = default;
};

class UploadEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        ASSERT_TRUE(m_logDir.isValid());
        m_server.aim(m_client);
        setOption(m_client, &FtpClientOptions::passive, true);
        m_engine.setLogPath(logPath());
    }

    QString logPath() const { return m_logDir.filePath(QStringLiteral("upload.log")); }

    CatalogEntry item(const QString& name, const QByteArray& content)
    {
        return { writeTestFile(m_local.path(), name, content), name, content.size() };
    }

    bool upload(const std::vector<CatalogEntry>& items, const QString& remoteDir = QString())
    {
        m_reports.clear();
        return m_engine.upload(
            remoteDir, [&] { return int(items.size()); },
            [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; },
            [&](const QString& text, UploadStatus status) {
                m_reports.push_back({ text, status });
            });
    }

    QStringList logLines() const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_local;
    QTemporaryDir m_logDir;
    PyFtpServer m_server;
    FtpClient m_client;
    UploadEngine m_engine { m_client };
    std::vector<Report> m_reports;
};

TEST_F(UploadEngineTest, goodRun_reportsEachStepAndLogsEachFileAndTheEnd)
{
    const QByteArray first = randomBytes(2 * 1024 * 1024 + 5, 1);
    const std::vector<CatalogEntry> items { item(QStringLiteral("a.zip"), first), item(QStringLiteral("b.zip"), "b") };
    ASSERT_TRUE(upload(items));

    const auto green = UploadStatus::Progress;
    const std::vector<Report> expected { { QStringLiteral("Подключение прошло успешно!!!"), green },
        { QStringLiteral("Выгрузка a.zip"), green }, { QStringLiteral("Файл a.zip успешно выгружен!"), green },
        { QStringLiteral("Выгрузка b.zip"), green }, { QStringLiteral("Файл b.zip успешно выгружен!"), green },
        { QStringLiteral("Успешно выгружено!!!"), green } };
    EXPECT_EQ(m_reports, expected);
    EXPECT_EQ(m_server.fileContent(QStringLiteral("a.zip")), first);
    EXPECT_FALSE(m_client.connected());

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    const QStringList a = lines[0].split(u'\t');
    ASSERT_EQ(a.size(), 9);
    EXPECT_TRUE(QDateTime::fromString(a[0], Qt::ISODate).isValid()) << a[0].toStdString();
    EXPECT_TRUE(a[0].contains(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")))) << a[0].toStdString();
    EXPECT_EQ(a[1], m_server.address());
    EXPECT_EQ(a[2], m_server.user());
    EXPECT_EQ(a[3], QStringLiteral("-")); // the remote directory as typed: empty
    EXPECT_EQ(a[4], QStringLiteral("a.zip"));
    EXPECT_EQ(a[5], QString::number(first.size()));
    EXPECT_GT(a[7].toDouble(), 0.0);
    EXPECT_EQ(a[8], QStringLiteral("Файл a.zip успешно выгружен!"));
    const QStringList end = lines[2].split(u'\t');
    ASSERT_EQ(end.size(), 9);
    EXPECT_EQ(end[4], QStringLiteral("-"));
    EXPECT_EQ(end[5], QString::number(first.size() + 1));
    EXPECT_EQ(end[8], QStringLiteral("Успешно выгружено!!!"));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(m_server.password()));

    EXPECT_TRUE(SystemCalls::ownerOnly(logPath()));
}

TEST_F(UploadEngineTest, failedStore_endsTheRunRedAndLogsTheFileAndTheEnd)
{
    const std::vector<CatalogEntry> items { item(QStringLiteral("a.zip"), "aaaa"), item(QStringLiteral("b.zip"), "b") };
    ASSERT_FALSE(upload(items, m_server.readOnlyDir()));

    ASSERT_EQ(m_reports.size(), 3u);
    EXPECT_EQ(m_reports[1].text, QStringLiteral("Выгрузка a.zip"));
    EXPECT_EQ(m_reports[2].status, UploadStatus::Failure);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].split(u'\t').value(4), QStringLiteral("a.zip"));
    EXPECT_EQ(lines[0].split(u'\t').value(8), m_reports[2].text);
    EXPECT_EQ(lines[1].split(u'\t').value(8), m_reports[2].text);
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("readonly/b.zip")).isEmpty());
}

TEST_F(UploadEngineTest, fullLog_isRotatedAtOneMebibyte)
{
    {
        QFile full(logPath());
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        full.write(QByteArray(UploadLog::maxSize, 'x'));
    }
    ASSERT_TRUE(upload({ item(QStringLiteral("a.zip"), "a") }));
    EXPECT_EQ(QFileInfo(logPath() + QStringLiteral(".1")).size(), UploadLog::maxSize);
    EXPECT_EQ(logLines().size(), 2);
}

TEST_F(UploadEngineTest, logThatCannotBeWritten_leavesTheUploadAlone)
{
    // A folder where the log file should be: nothing can be appended to it.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    const QByteArray content = randomBytes(100000, 7);
    EXPECT_TRUE(upload({ item(QStringLiteral("a.zip"), content) }));
    EXPECT_EQ(m_server.fileContent(QStringLiteral("a.zip")), content);
    EXPECT_EQ(m_reports.back().text, QStringLiteral("Успешно выгружено!!!"));
}

// A server reply with "%" standing for the bytes it received.
std::string withBytes(std::string reply, std::size_t got)
{
    if (const auto mark = reply.find('%'); mark != std::string::npos)
        reply.replace(mark, 1, std::to_string(got));
    return reply;
}

// FEAT as a server without MLST and hashes answers it.
const std::string plainFeatures = "211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End";
const std::string emptyListing = "213-Status follows:\r\n213 End of status";

// What the engine asks before the first file of a session, and before each file: the server's features, and
// whether the name is free, a file or a folder (STAT, and a CWD into it where the listing leaves that open).
void answerFeatures(ScriptedFtpServer::Session& s, const std::string& features = plainFeatures)
{
    s.expect("FEAT");
    s.reply(features);
}

void answerNewName(ScriptedFtpServer::Session& s, const std::string& name)
{
    s.expect("STAT " + name);
    s.reply(emptyListing);
    s.expect("CWD " + name);
    s.reply("550 Failed to change directory.");
}

// One run of a fresh engine against the scripted server, into the remote directory "in": whether it sent
// everything, the status texts and the first line of its log.
struct ScriptedRun {
    bool sent = false;
    QStringList texts;
    QString firstLogLine;
};

ScriptedRun runAgainst(
    const ScriptedFtpServer& server, const std::vector<CatalogEntry>& items, bool tempUpload, bool verifyHash = true)
{
    FtpClient client;
    setOption(client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
    setOption(client, &FtpClientOptions::port, server.port());
    setOption(client, &FtpClientOptions::passive, true);
    UploadEngine engine(client);
    engine.setTempUpload(tempUpload);
    engine.setVerifyHash(verifyHash);
    QTemporaryDir logDir;
    engine.setLogPath(logDir.filePath(QStringLiteral("upload.log")));
    ScriptedRun run;
    run.sent = engine.upload(
        QStringLiteral("in"), [&] { return int(items.size()); },
        [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; },
        [&](const QString& text, UploadStatus) { run.texts << text; });
    if (!run.sent)
        client.disconnect();
    QFile log(logDir.filePath(QStringLiteral("upload.log")));
    if (log.open(QIODevice::ReadOnly))
        run.firstLogLine = QString::fromUtf8(log.readLine()).trimmed();
    return run;
}

// What the server says about the stored file's size after its 226.
struct SizeCase {
    const char* name;
    std::string reply; // "%" stands for the bytes the server received
    bool accepted;
    QString logNote; // at the end of the file's log line
};

class UploadEngineSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(UploadEngineSizeTest, sizeAfterStore_decidesWhetherTheFileCounts)
{
    const SizeCase c = GetParam();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray content = randomBytes(300000, 11);
    const std::vector<CatalogEntry> items { { writeTestFile(local.path(), QStringLiteral("a.zip"), content),
                                                QStringLiteral("a.zip"), content.size() },
        { writeTestFile(local.path(), QStringLiteral("b.zip"), "b"), QStringLiteral("b.zip"), 1 } };
    ScriptedFtpServer server([&c](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD ");
        s.reply("250 ok");
        answerFeatures(s);
        answerNewName(s, "a.zip");
        const std::size_t got = s.acceptPassiveStore().readToEnd().size();
        s.reply("226 Transfer complete.");
        s.expect("SIZE a.zip");
        s.reply(withBytes(c.reply, got));
        if (!c.accepted) {
            s.control().waitForPeerClose();
            return;
        }
        answerNewName(s, "b.zip");
        s.offerPasv();
        s.expect("STOR b.zip");
        s.reply("150 ok");
        s.acceptData().readToEnd();
        s.reply("226 Transfer complete.");
        s.expect("SIZE b.zip");
        s.reply("213 1");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    // The size check as it runs on the file's own name (TempUpload=0); the temporary name has its own table.
    const ScriptedRun run = runAgainst(server, items, false);

    EXPECT_EQ(run.sent, c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(run.texts.last(),
            c.reply.rfind("213", 0) == 0 ? QStringLiteral("Файл a.zip на сервере неполный: 299999 из 300000 байт.")
                                         : QStringLiteral("Файл a.zip не найден на сервере после выгрузки."));
        EXPECT_FALSE(run.texts.contains(QStringLiteral("Выгрузка b.zip")));
    }
    EXPECT_EQ(server.finish(), std::string());
    EXPECT_TRUE(run.firstLogLine.endsWith(c.logNote)) << run.firstLogLine.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Replies, UploadEngineSizeTest,
    ::testing::Values(SizeCase { "sameSize", "213 %", true, QStringLiteral("выгружен!") },
        SizeCase { "shortOnServer", "213 299999", false, QStringLiteral("299999 из 300000 байт.") },
        SizeCase { "notImplemented502", "502 SIZE not implemented.", true,
            QStringLiteral("(размер на сервере не подтверждён)") },
        // Just stored, and the server says there is no such file: it has gone, or never took that name.
        SizeCase { "missingRightAfterStore550", "550 Could not get file size.", false,
            QStringLiteral("Файл a.zip не найден на сервере после выгрузки.") }),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// One file through the scripted server: each step is a command the client must send and the server's reply. In
// replies "%" stands for the bytes the server holds after the last STOR (a REST offset included) and "#" for the
// SHA-256 of the local file in hex ("#N": of its first N bytes). A STOR step with no reply takes the data; with one,
// it refuses the store so. Before the steps the server answers FEAT with `features` and the probe of a.zip: free,
// or an existing file of 5 bytes with mode 0644. The script ends with QUIT after a good run, or waits for the
// client to close after a failure.
struct ReplaceCase {
    const char* name;
    bool tempUpload;
    std::vector<std::pair<std::string, std::string>> steps;
    QString lastText; // the run's last status text
    QString logNote; // at the end of the file's log line
    bool existing = false;
    std::string features = plainFeatures;
};

class UploadEngineReplaceTest : public ::testing::TestWithParam<ReplaceCase>
{
};

std::string existingListing(const std::string& size = "5")
{
    return "213-Status follows:\r\n-rw-r--r--    1 0        0     " + size + " Dec 15 01:36 a.zip\r\n213 End of status";
}

std::string withDigests(std::string reply, const QByteArray& content)
{
    const auto mark = reply.find('#');
    if (mark == std::string::npos)
        return reply;
    std::size_t end = mark + 1;
    while (end < reply.size() && std::isdigit(static_cast<unsigned char>(reply[end])))
        ++end;
    const qsizetype length = end > mark + 1 ? std::stoll(reply.substr(mark + 1, end - mark - 1)) : content.size();
    const QByteArray digest = QCryptographicHash::hash(content.left(length), QCryptographicHash::Sha256).toHex();
    reply.replace(mark, end - mark, digest.toStdString());
    return reply;
}

TEST_P(UploadEngineReplaceTest, storeUnderTemporaryName_thenRenameOrFallBack)
{
    const ReplaceCase c = GetParam();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray content = randomBytes(200000, 5);
    const std::vector<CatalogEntry> items { { writeTestFile(local.path(), QStringLiteral("a.zip"), content),
        QStringLiteral("a.zip"), content.size() } };
    const bool succeeds = c.lastText == RunTexts::allSentText();
    ScriptedFtpServer server([&c, &content, succeeds](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        answerFeatures(s, c.features);
        // Where MLST is offered, the steps hold the probe.
        if (c.features.find("MLST") != std::string::npos) {
        } else if (c.existing) {
            s.expect("STAT a.zip");
            s.reply(existingListing());
        } else {
            answerNewName(s, "a.zip");
        }
        bool firstStore = true;
        std::size_t held = 0;
        std::size_t restart = 0;
        for (const auto& [command, answer] : c.steps) {
            if (command.rfind("STOR ", 0) == 0) {
                if (firstStore)
                    s.offerPassive();
                else
                    s.offerPasv();
                firstStore = false;
                s.expect(command);
                if (!answer.empty()) {
                    s.reply(answer);
                    continue;
                }
                s.reply("150 ok");
                held = restart + s.acceptData().readToEnd().size();
                restart = 0;
                s.reply("226 Transfer complete.");
                continue;
            }
            const std::string line = s.expect(command);
            if (line != command)
                throw std::runtime_error("expected exactly " + command + ", got " + line);
            if (command.rfind("REST ", 0) == 0)
                restart = std::stoull(command.substr(5));
            s.reply(withDigests(withBytes(answer, held), content));
        }
        if (!succeeds) {
            s.control().waitForPeerClose();
            return;
        }
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    const ScriptedRun run = runAgainst(server, items, c.tempUpload);

    EXPECT_EQ(run.sent, succeeds);
    EXPECT_EQ(run.texts.last(), c.lastText);
    // The status line names the file by its own name only, unless a folder stands under the temporary one.
    if (!c.lastText.contains(QStringLiteral("каталог"))) {
        for (const QString& text : run.texts)
            EXPECT_FALSE(text.contains(QStringLiteral(".part"))) << text.toStdString();
    }
    EXPECT_EQ(server.finish(), std::string());
    EXPECT_EQ(run.firstLogLine.split(u'\t').value(4), QStringLiteral("a.zip"));
    EXPECT_TRUE(run.firstLogLine.endsWith(c.logNote)) << run.firstLogLine.toStdString();
    // The previous copy is never deleted before the new one stands under the name.
    for (const std::string& command : server.commands())
        EXPECT_NE(command, "DELE a.zip");
}

const QString allSent = RunTexts::allSentText();
const QString setAside
    = QStringLiteral("выгружен! (замена не атомарная: прежний файл на время переименован в .a.zip.old)");
const QString sentAgain
    = QStringLiteral("выгружен! (сервер не переименовывает файлы: файл отправлен ещё раз под своим именем)");
const std::string hashFeatures
    = "211-Features:\r\n SIZE\r\n MLST size*;type*;UNIX.mode*;\r\n HASH SHA-256*;MD5\r\n211 End";
const std::string mlstFeatures = "211-Features:\r\n SIZE\r\n MLST size*;type*;UNIX.mode*;\r\n211 End";
const std::string hashCommandFeatures = "211-Features:\r\n SIZE\r\n XSHA256\r\n XMD5\r\n211 End";
const std::string noSuchPart = "550 .a.zip.part: No such file or directory";
using Steps = std::vector<std::pair<std::string, std::string>>;
const Steps renamedSteps { { "RNFR .a.zip.part", "350 Ready." }, { "RNTO a.zip", "250 Renamed." } };

Steps operator+(Steps first, const Steps& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadEngineReplaceTest,
    ::testing::Values(ReplaceCase { "renamed", true,
                          Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } } + renamedSteps
                              + Steps { { "SIZE a.zip", "213 %" } },
                          allSent, QStringLiteral("Файл a.zip успешно выгружен!") },
        ReplaceCase { "sizeWithTrailingBlanks", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %  " } } + renamedSteps
                + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("Файл a.zip успешно выгружен!") },
        ReplaceCase { "sizeUnknownOnTemporary", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "502 No SIZE." } } + renamedSteps
                + Steps { { "SIZE a.zip", "502 No SIZE." } },
            allSent, QStringLiteral("выгружен! (размер на сервере не подтверждён)") },
        // Over an existing copy: its listing after the rename gives the new size and the same mode.
        ReplaceCase { "existingReplaced_modeKept", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } } + renamedSteps
                + Steps { { "STAT a.zip", existingListing("%") } },
            allSent, QStringLiteral("Файл a.zip успешно выгружен!"), true },
        // A server with a tight umask made the new copy 0600: the old mode goes back on it.
        ReplaceCase { "existingReplaced_modeRestored", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } } + renamedSteps
                + Steps { { "STAT a.zip",
                              "213-Status follows:\r\n-rw-------    1 0        0     % Dec 15 01:36 a.zip\r\n213 End" },
                    { "SITE CHMOD 0644 a.zip", "200 SITE CHMOD command ok." } },
            allSent, QStringLiteral("Файл a.zip успешно выгружен!"), true },
        ReplaceCase { "modeRefused_isANoteOnly", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } } + renamedSteps
                + Steps { { "STAT a.zip",
                              "213-Status follows:\r\n-rw-------    1 0        0     % Dec 15 01:36 a.zip\r\n213 End" },
                    { "SITE CHMOD 0644 a.zip", "550 SITE CHMOD command failed." } },
            allSent, QStringLiteral("выгружен! (права 0644 не восстановлены: 550 SITE CHMOD command failed.)"), true },
        // Renaming onto an existing name refused: the old copy steps aside, the new one takes its place, the old
        // one goes; no moment without a whole copy under one of the two names.
        ReplaceCase { "ontoExistingRefused553_setAside", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" }, { "RNFR .a.zip.part", "350 Ready." },
                { "RNTO a.zip", "553 File exists." }, { "RNFR a.zip", "350 Ready." },
                { "RNTO .a.zip.old", "250 Renamed." } }
                + renamedSteps
                + Steps { { "STAT a.zip", existingListing("%") }, { "DELE .a.zip.old", "250 Deleted." } },
            allSent, setAside, true },
        // The new copy does not take the name: the old one goes back, and the file is stored under its own name.
        ReplaceCase { "ontoExistingRefusedTwice_oldCopyBack", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" }, { "RNFR .a.zip.part", "350 Ready." },
                { "RNTO a.zip", "550 File exists." }, { "RNFR a.zip", "350 Ready." },
                { "RNTO .a.zip.old", "250 Renamed." }, { "RNFR .a.zip.part", "350 Ready." },
                { "RNTO a.zip", "553 Not allowed." }, { "RNFR .a.zip.old", "350 Ready." },
                { "RNTO a.zip", "250 Renamed." }, { "STOR a.zip", "" }, { "SIZE a.zip", "213 %" },
                { "DELE .a.zip.part", "250 Deleted." }, { "STAT a.zip", existingListing("%") } },
            allSent, sentAgain, true },
        ReplaceCase { "renameNotImplemented502", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" },
                { "RNFR .a.zip.part", "502 RNFR not implemented." }, { "RNTO a.zip", "503 Bad sequence of commands." },
                { "STOR a.zip", "" }, { "SIZE a.zip", "213 %" }, { "DELE .a.zip.part", "550 Not allowed." } },
            allSent, sentAgain },
        ReplaceCase { "renameRefusedNothingToSetAside", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" }, { "RNFR .a.zip.part", "350 Ready." },
                { "RNTO a.zip", "553 Bad name." }, { "RNFR a.zip", "550 No such file." },
                { "RNTO .a.zip.old", "503 Bad sequence of commands." }, { "SIZE .a.zip.old", "550 No such file." },
                { "STOR a.zip", "" }, { "SIZE a.zip", "213 %" }, { "DELE .a.zip.part", "250 Deleted." } },
            allSent, sentAgain },
        // Renaming refused and the name read-only: the old copy stays whole, the verified temporary one too.
        ReplaceCase { "renameAndDirectStoreRefused_oldCopyStays", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" },
                { "RNFR .a.zip.part", "550 Permission denied." }, { "RNTO a.zip", "503 Bad sequence of commands." },
                { "STOR a.zip", "553 Could not create file." } },
            QStringLiteral("Could not create file."), QStringLiteral("Could not create file."), true },
        // A temporary refusal of the rename is a fault like any other, not a reason to store without it.
        ReplaceCase { "renameRefused450_isAFault", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" }, { "RNFR .a.zip.part", "350 Ready." },
                { "RNTO a.zip", "450 Try later." } },
            QStringLiteral("Try later."), QStringLiteral("Try later.") },
        ReplaceCase { "renameAnsweredButNothingRenamed", true,
            Steps { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } } + renamedSteps
                + Steps { { "STAT a.zip", existingListing("5") } },
            QStringLiteral("Сервер не переименовал файл a.zip."), QStringLiteral("Сервер не переименовал файл a.zip."),
            true },
        ReplaceCase { "temporaryMissingAfterStore", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "550 No such file." } },
            QStringLiteral("Файл a.zip не найден на сервере после выгрузки."),
            QStringLiteral("Файл a.zip не найден на сервере после выгрузки.") },
        // No new name may be made in the folder, but the catalog itself may be written.
        ReplaceCase { "noNewNames_storedDirectly", true,
            { { "STOR .a.zip.part", "553 Could not create file." }, { "STAT .a.zip.part", emptyListing },
                { "CWD .a.zip.part", "550 Failed to change directory." }, { "STOR a.zip", "" },
                { "SIZE a.zip", "213 %" }, { "STAT a.zip", existingListing("%") } },
            allSent, QStringLiteral("выгружен! (временный файл создать нельзя: файл записан сразу под своим именем)"),
            true },
        // A temporary file of another account that this one may not overwrite: deleted, and the store goes under
        // the temporary name again, never straight onto the catalog's name.
        ReplaceCase { "staleTemporaryNotWritable_deletedAndStoredAgain", true,
            Steps { { "STOR .a.zip.part", "553 Could not create file." },
                { "STAT .a.zip.part",
                    "213-Status follows:\r\n-rw-r--r--    1 0        0     5 Dec 15 01:36 .a.zip.part\r\n213 End" },
                { "DELE .a.zip.part", "250 Deleted." }, { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 %" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("Файл a.zip успешно выгружен!") },
        ReplaceCase { "folderUnderTemporaryName", true,
            { { "STOR .a.zip.part", "553 Could not create file." },
                { "STAT .a.zip.part",
                    "213-Status follows:\r\ndrwxr-xr-x    2 0        0     4096 Dec 15 01:36 .\r\n213 End" } },
            QStringLiteral("На сервере под именем .a.zip.part находится каталог."),
            QStringLiteral("На сервере под именем .a.zip.part находится каталог.") },
        ReplaceCase { "folderUnderName_nothingSent", true,
            { { "MLST a.zip", "250-Listing a.zip\r\n type=dir;UNIX.mode=0755; a.zip\r\n250 End" } },
            QStringLiteral("На сервере под именем a.zip находится каталог."),
            QStringLiteral("На сервере под именем a.zip находится каталог."), false, mlstFeatures },
        // The temporary file stays as it is and nothing is renamed onto the catalog's name.
        ReplaceCase { "shortTemporary_noRename", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 199999" } },
            QStringLiteral("Файл a.zip на сервере неполный: 199999 из 200000 байт."),
            QStringLiteral("199999 из 200000 байт.") },
        ReplaceCase { "largerOnServer_ownText", true,
            { { "STOR .a.zip.part", "" }, { "SIZE .a.zip.part", "213 200001" } },
            QStringLiteral("Файл a.zip на сервере больше отправленного: 200001 из 200000 байт."),
            QStringLiteral("200001 из 200000 байт.") },
        ReplaceCase { "tempUploadOff_asBefore", false, { { "STOR a.zip", "" }, { "SIZE a.zip", "213 %" } }, allSent,
            QStringLiteral("Файл a.zip успешно выгружен!") },
        // Hashes: HASH with its range stands for the size check too; the older command needs the size beside it.
        ReplaceCase { "hashMatches_rangeConfirmsSize", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", noSuchPart },
                { "STOR .a.zip.part", "" }, { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashFeatures },
        ReplaceCase { "hashCommandMatches_sizeChecked", true,
            Steps { { "SIZE .a.zip.part", noSuchPart }, { "STOR .a.zip.part", "" }, { "XSHA256 .a.zip.part", "250 #" },
                { "SIZE .a.zip.part", "213 %" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashCommandFeatures },
        // One byte wrong with the size right: only the hash sees it, and the name keeps its old copy.
        ReplaceCase { "hashDiffers_sameSize_notReplaced", true,
            { { "SIZE .a.zip.part", noSuchPart }, { "STOR .a.zip.part", "" },
                { "XSHA256 .a.zip.part", "250 0000000000000000000000000000000000000000000000000000000000000000" },
                { "SIZE .a.zip.part", "213 %" } },
            QStringLiteral("Файл a.zip на сервере отличается от отправленного (SHA-256)."),
            QStringLiteral("Файл a.zip на сервере отличается от отправленного (SHA-256)."), false,
            hashCommandFeatures },
        ReplaceCase { "hashRefused_sizeDecides_andTheLogSaysWhy", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", noSuchPart },
                { "STOR .a.zip.part", "" }, { "HASH .a.zip.part", "550 File too large." },
                { "SIZE .a.zip.part", "213 %" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (хеш не получен: 550 File too large.; проверен размер)"), false,
            hashFeatures },
        // A temporary copy of an earlier run: continued only from where its hash proves it is this file's start.
        ReplaceCase { "staleTemporaryOfThisFile_continuedAfterItsHash", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", "213 80000" },
                { "HASH .a.zip.part", "213 SHA-256 0-80000 #80000 .a.zip.part" }, { "REST 80000", "350 Restarting." },
                { "STOR .a.zip.part", "" }, { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256) (продолжено с байта 80000, начало сверено: SHA-256)"),
            false, hashFeatures },
        ReplaceCase { "staleTemporaryOfAnotherVersion_overwritten", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", "213 80000" },
                { "HASH .a.zip.part", "213 SHA-256 0-80000 #80001 .a.zip.part" }, { "STOR .a.zip.part", "" },
                { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashFeatures },
        // A part as long as the file, or longer, is no beginning of it: overwritten without asking its hash.
        ReplaceCase { "staleTemporaryAsLongAsTheFile_overwritten", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", "213 200000" },
                { "STOR .a.zip.part", "" }, { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashFeatures },
        ReplaceCase { "staleTemporaryLongerThanTheFile_overwritten", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", "213 300000" },
                { "STOR .a.zip.part", "" }, { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashFeatures },
        // A server that hashed another range than the part (proftpd's HASH after RANG) proves nothing.
        ReplaceCase { "staleTemporaryHashOfOtherRange_overwritten", true,
            Steps { { "MLST a.zip", "550 No such file." }, { "SIZE .a.zip.part", "213 80000" },
                { "HASH .a.zip.part", "213 SHA-256 0-90000 #80000 .a.zip.part" }, { "STOR .a.zip.part", "" },
                { "HASH .a.zip.part", "213 SHA-256 0-% # .a.zip.part" } }
                + renamedSteps + Steps { { "SIZE a.zip", "213 %" } },
            allSent, QStringLiteral("выгружен! (сверено: SHA-256)"), false, hashFeatures }),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(UploadLogFormat, fieldsThatHoldTabsOrLineBreaksCannotForgeColumnsOrLines)
{
    const UploadLog::Entry entry { QStringLiteral("h:21"), QStringLiteral("u"), QStringLiteral("d"),
        QStringLiteral("a\tb\nc.zip"), 1048576, 2.0, QStringLiteral("ok") };
    const QString line = UploadLog::format(entry, QStringLiteral("T"));
    EXPECT_EQ(line, QStringLiteral("T\th:21\tu\td\ta?b c.zip\t1048576\t2.000\t0.50\tok"));
}

// "host:port" must stay readable as such: an IPv6 host goes in brackets, as the address field takes it.
TEST(UploadLogFormat, ipv6ServerIsWrittenInBrackets)
{
    std::string reason;
    if (!loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    PyFtpServer server(PyFtpServer::Security::Plain, PyFtpServer::Family::V6);
    FtpClient client;
    server.aim(client);
    setOption(client, &FtpClientOptions::passive, true);
    QTemporaryDir dir;
    UploadEngine engine(client);
    engine.setLogPath(dir.filePath(QStringLiteral("upload.log")));
    const CatalogEntry one { writeTestFile(dir.path(), QStringLiteral("a.zip"), "abc"), QStringLiteral("a.zip"), 3 };
    ASSERT_TRUE(engine.upload(
        QString(), [] { return 1; }, [&](int) { return std::optional<CatalogEntry>(one); },
        [](const QString&, UploadStatus) {}));
    QFile log(dir.filePath(QStringLiteral("upload.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readLine()).split(u'\t').value(1), QStringLiteral("[::1]:%1").arg(server.port()));
}

TEST(UploadLogFormat, localTimeCarriesItsOffset)
{
    const QDate day(2026, 12, 14);
    const QTime time(9, 30, 5);
    EXPECT_EQ(UploadLog::localTimeStamp(QDateTime(day, time, Qt::OffsetFromUTC, 3 * 3600)),
        QStringLiteral("2026-12-14T09:30:05+03:00"));
    EXPECT_EQ(UploadLog::localTimeStamp(QDateTime(day, time, Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60))),
        QStringLiteral("2026-12-14T09:30:05-05:30"));
    EXPECT_EQ(UploadLog::localTimeStamp(QDateTime(day, time, Qt::UTC)), QStringLiteral("2026-12-14T09:30:05+00:00"));
}
} // namespace
