// Runs that survive a bad network: a new attempt after a transient fault, resumed from what the server holds, and
// no new attempt after a refusal.
#include "ClientSetting.h"
#include "ClientUpload.h"
#include "FaultRelay.h"
#include "PureFtpdServer.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "VsftpdServer.h"
#include "ftp/FtpClient.h"
#include "upload/RunTexts.h"
#include "upload/UploadEngine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using Faults = FaultRelay::Faults;
using Session = ScriptedFtpServer::Session;

namespace
{
struct Report {
    QString text;
    UploadStatus status;
};

// The engine with its reports and log, for any server.
class RetryRun
{
public:
    explicit RetryRun(int retries, double pauseScale = 0.01)
    {
        EXPECT_TRUE(m_local.isValid());
        m_engine.setRetries(retries);
        m_engine.setPauseScale(pauseScale);
        m_engine.setLogPath(m_local.filePath(QStringLiteral("upload.log")));
    }

    FtpClient& client() { return m_client; }
    UploadEngine& engine() { return m_engine; }

    CatalogEntry item(const QString& name, const QByteArray& content)
    {
        return { writeTestFile(m_local.path(), name, content), name, content.size() };
    }

    bool upload(const std::vector<CatalogEntry>& items)
    {
        m_reports.clear();
        return m_engine.upload(
            QString(), [&] { return int(items.size()); },
            [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; },
            [&](const QString& text, UploadStatus status) {
                m_reports.push_back({ text, status });
                if (m_onReport)
                    m_onReport(text);
            });
    }

    QStringList retryReports() const
    {
        QStringList texts;
        for (const Report& report : m_reports)
            if (report.text.startsWith(QStringLiteral("Повтор через ")))
                texts << report.text;
        return texts;
    }
    const std::vector<Report>& reports() const { return m_reports; }
    std::string lastReport() const { return m_reports.empty() ? std::string() : m_reports.back().text.toStdString(); }
    void setOnReport(std::function<void(const QString&)> handler) { m_onReport = std::move(handler); }

    // The result field of each log line.
    QStringList logResults() const
    {
        QFile log(m_local.filePath(QStringLiteral("upload.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList results;
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts))
            results << line.split(u'\t').value(8);
        return results;
    }

private:
    QTemporaryDir m_local;
    FtpClient m_client;
    UploadEngine m_engine { m_client };
    std::vector<Report> m_reports;
    std::function<void(const QString&)> m_onReport;
};

void aimThroughRelay(FtpClient& client, const LocalFtpServer& server, const FaultRelay& relay, bool passive, bool tls)
{
    const UploadTarget target = UploadTarget::of(server, passive, tls);
    FtpClientOptions options;
    options.host = target.host;
    options.port = relay.port();
    options.user = target.user;
    options.password = target.password;
    options.passive = passive;
    options.readTimeoutMs = 10000;
    options.tlsMode = tls ? FtpTlsMode::Required : FtpTlsMode::Never;
    options.trustedFingerprint = target.trustedFingerprint;
    client.setOptions(options);
}

TEST(RetrySchedule, pausesDoubleFromTwoSecondsUpToAMinute_andTheStatusSaysWhichAttempt)
{
    std::vector<int> pauses;
    for (int retry = 1; retry <= 9; ++retry)
        pauses.push_back(UploadEngine::pauseSeconds(retry));
    EXPECT_EQ(pauses, (std::vector<int> { 2, 4, 8, 16, 32, 60, 60, 60, 60 }));
    EXPECT_EQ(UploadEngine::pauseSeconds(1000), 60);
    EXPECT_EQ(RunTexts::retryText(2, 1, 3), QStringLiteral("Повтор через 2 с (попытка 1 из 3)..."));
}

TEST(RetrySchedule, connectionRefused_isTriedRetriesTimes_withGrowingPauses_thenTheLastFaultIsRed)
{
    RetryRun run(3);
    FtpClientOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = ScriptedFtpServer::closedPort();
    run.client().setOptions(options);
    EXPECT_FALSE(run.upload({ run.item(QStringLiteral("a.zip"), "a") }));
    EXPECT_EQ(run.retryReports(),
        (QStringList { QStringLiteral("Повтор через 2 с (попытка 1 из 3)..."),
            QStringLiteral("Повтор через 4 с (попытка 2 из 3)..."),
            QStringLiteral("Повтор через 8 с (попытка 3 из 3)...") }));
    ASSERT_FALSE(run.reports().empty());
    EXPECT_EQ(run.reports().back().text, QStringLiteral("Не удалось подключиться к серверу."));
    EXPECT_EQ(run.reports().back().status, UploadStatus::Failure);
}

TEST(RetrySchedule, stopDuringAPause_endsTheRunWithinASecond)
{
    RetryRun run(3, 1.0);
    FtpClientOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = ScriptedFtpServer::closedPort();
    run.client().setOptions(options);
    // The window's Esc arrives through the idle handler while the pause waits.
    bool pausing = false;
    run.setOnReport([&](const QString& text) { pausing = text.startsWith(QStringLiteral("Повтор")); });
    FtpClientEvents events = run.client().events();
    events.idle = [&] {
        if (pausing)
            run.engine().requestStop();
    };
    run.client().setEvents(events);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(run.upload({ run.item(QStringLiteral("a.zip"), "a") }));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_EQ(run.reports().back().text, QStringLiteral("Выгрузка прервана."));
}

// A refusal is no hiccup: trying again would only send a wrong password once more, or change nothing.
struct RefusalCase {
    const char* name;
    int failAt; // 0: the log-in, 1: the change of directory
    const char* reply;
    const char* text;
};

class RetryRefusal : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(RetryRefusal, endsTheRunAtOnceWithTodaysText)
{
    const RefusalCase& c = GetParam();
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 Ready.");
        s.expect("USER ");
        s.reply("331 Password?");
        s.expect("PASS ");
        if (c.failAt == 0) {
            s.reply(c.reply);
            return;
        }
        s.reply("230 Logged in.");
        s.expect("TYPE I");
        s.reply("200 Binary.");
        s.expect("CWD ");
        s.reply(c.reply);
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    RetryRun run(3, 1.0);
    server.aim(run.client(), 5000);
    setOption(run.client(), &FtpClientOptions::tlsMode, FtpTlsMode::Never);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(run.engine().upload(
        QStringLiteral("catalogs"), [] { return 0; }, [](int) { return std::optional<CatalogEntry>(); },
        [&](const QString& text, UploadStatus status) {
            EXPECT_FALSE(text.startsWith(QStringLiteral("Повтор"))) << text.toStdString();
            if (status == UploadStatus::Failure) {
                EXPECT_EQ(text, QString::fromUtf8(c.text));
            }
        }));
    EXPECT_LT(elapsed.elapsed(), 1500);
    run.client().disconnect();
    EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Replies, RetryRefusal,
    testing::Values(RefusalCase { "login530", 0, "530 Login incorrect.", "Неверное Логин или Пароль." },
        RefusalCase { "directory550", 1, "550 No such directory.", "Удаленный каталог не существует." }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Only this run's own bytes are ever continued: what a new attempt finds on the server is taken up again only when
// an earlier store of this run had the file opened (1xx) and handed it those bytes, and the local file is still the
// very same version. The scripted server plays each attempt as a session of its own.
struct OwnBytesCase {
    const char* name;
    bool tempUpload;
    // How the first attempt's store ends: "refuse" (STOR answered 450), or "cut" (150, 100,000 bytes read, then
    // 426 and the data connection closed).
    const char* firstStore;
    // What the second attempt's SIZE of the target says, when it is asked; "" when it must not be asked.
    std::string heldAnswer;
    // The byte the second attempt must start at (REST), 0: a plain store.
    qint64 restartAt;
    // Rewrite the local file with the same size and time during the pause.
    bool rewriteInPause = false;
};

class RetryOwnBytes : public testing::TestWithParam<OwnBytesCase>
{
};

void greetAndProbe(Session& s, bool probe)
{
    s.logIn();
    s.expect("FEAT");
    s.reply("211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End");
    if (!probe)
        return;
    s.expect("STAT a.zip");
    s.reply("213-Status follows:\r\n213 End of status");
    s.expect("CWD a.zip");
    s.reply("550 Failed to change directory.");
}

TEST_P(RetryOwnBytes, secondAttemptStartsFromOwnBytesOnly)
{
    const OwnBytesCase& c = GetParam();
    const QByteArray content = randomBytes(300000, 21);
    QByteArray rewritten = randomBytes(300000, 22);
    const std::string target = c.tempUpload ? ".a.zip.part" : "a.zip";
    QByteArray received;
    ScriptedFtpServer server([&](Session& first) {
        greetAndProbe(first, true);
        if (std::string(c.firstStore) == "refuse") {
            first.offerPassive();
            first.expect("STOR " + target);
            first.reply("450 File busy.");
        } else {
            ScriptedFtpServer::Connection data = first.acceptPassiveStore();
            std::string got;
            while (got.size() < 100000)
                got += data.readSome(100000 - got.size());
            first.reply("426 Connection closed; transfer aborted.");
            data.close();
        }
        // The client says QUIT, or drops the session at once when the reset of its data connection came first.
        first.control().waitForPeerClose();
        first.closeControl();
        const std::unique_ptr<Session> second = first.nextSession();
        greetAndProbe(*second, false);
        if (!c.heldAnswer.empty()) {
            second->expect("SIZE " + target);
            second->reply(c.heldAnswer);
        }
        if (c.restartAt > 0) {
            second->expect("REST " + std::to_string(c.restartAt));
            second->reply("350 Restarting.");
        }
        second->offerPassive();
        second->expect("STOR " + target);
        second->reply("150 ok");
        received = QByteArray::fromStdString(second->acceptData().readToEnd());
        second->reply("226 Transfer complete.");
        second->expect("SIZE " + target);
        second->reply("213 300000");
        if (c.tempUpload) {
            second->expect("RNFR .a.zip.part");
            second->reply("350 Ready.");
            second->expect("RNTO a.zip");
            second->reply("250 Renamed.");
            second->expect("SIZE a.zip");
            second->reply("213 300000");
        }
        second->expect("QUIT");
        second->reply("221 Bye.");
    });
    RetryRun run(1);
    server.aim(run.client(), 5000);
    run.engine().setTempUpload(c.tempUpload);
    const CatalogEntry item = run.item(QStringLiteral("a.zip"), content);
    if (c.rewriteInPause) {
        run.setOnReport([&](const QString& text) {
            if (!text.startsWith(QStringLiteral("Повтор")))
                return;
            // Same size, same modification time: only the change time and the content tell.
            const QDateTime modified = QFileInfo(item.fullName).lastModified();
            QFile file(item.fullName);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(rewritten);
            file.setFileTime(modified, QFileDevice::FileModificationTime);
        });
    }
    EXPECT_TRUE(run.upload({ item })) << run.lastReport();
    run.client().disconnect();
    EXPECT_EQ(server.finish(), "");
    const QByteArray expected = c.rewriteInPause ? rewritten : content;
    EXPECT_TRUE(received == expected.mid(c.restartAt)) << received.size();
    if (c.restartAt == 0) {
        for (const std::string& command : server.commands())
            EXPECT_NE(command.rfind("REST", 0), 0u) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryOwnBytes,
    testing::Values(
        // Refused before the server opened the file: whatever it holds under the name is not this run's.
        OwnBytesCase { "refusedFirst_staleTemporaryOverwritten", true, "refuse", "", 0 },
        OwnBytesCase { "refusedFirst_oldCopyOverwritten", false, "refuse", "", 0 },
        OwnBytesCase { "cutAfterOpen_ownBytesContinued", true, "cut", "213 100000", 100000 },
        // More than this run handed over: not all of it can be its own.
        OwnBytesCase { "cutAfterOpen_moreHeldThanSent_fromZero", true, "cut", "213 300001", 0 },
        // Rewritten during the pause with its size and time put back: another file, sent whole.
        OwnBytesCase { "cutAfterOpen_rewrittenInPause_fromZero", true, "cut", "", 0, true }),
    [](const testing::TestParamInfo<OwnBytesCase>& info) { return std::string(info.param.name); });

enum class ServerKind { PureFtpd, Vsftpd };

struct RelayCase {
    ServerKind server;
    bool passive;
};

std::string caseName(const testing::TestParamInfo<RelayCase>& info)
{
    return std::string(info.param.server == ServerKind::PureFtpd ? "pureftpd" : "vsftpd")
        + (info.param.passive ? "_passive" : "_active");
}

// The engine through the fault relay to a real server; vsftpd over TLS, so that a cut is a cut TLS connection.
class RetryThroughRelay : public testing::TestWithParam<RelayCase>
{
protected:
    void SetUp() override
    {
        QString reason;
        if (GetParam().server == ServerKind::PureFtpd) {
            if (!PureFtpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<PureFtpdServer>();
        } else {
            if (!VsftpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<VsftpdServer>();
        }
    }

    bool tls() const { return GetParam().server == ServerKind::Vsftpd; }

    void relay(const Faults& faults)
    {
        m_relay = std::make_unique<FaultRelay>(m_server->port(), faults, tls() ? &m_server->certificate() : nullptr);
        aimThroughRelay(m_run.client(), *m_server, *m_relay, GetParam().passive, tls());
    }

    std::unique_ptr<LocalFtpServer> m_server;
    std::unique_ptr<FaultRelay> m_relay;
    RetryRun m_run { 3 };
};

TEST_P(RetryThroughRelay, dataCutAtHalf_resumesFromWhatTheServerHolds_andTheFileArrivesWhole)
{
    const QByteArray content = randomBytes(64 * 1024 * 1024);
    relay(Faults::dataCut(std::uint64_t(content.size() / 2)));
    ASSERT_TRUE(m_run.upload({ m_run.item(QStringLiteral("catalog.zip"), content) })) << m_run.lastReport();
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("catalog.zip")) == content);
    EXPECT_EQ(m_relay->cuts(), 1);
    EXPECT_EQ(m_run.retryReports(), QStringList { QStringLiteral("Повтор через 2 с (попытка 1 из 3)...") });
    const QStringList log = m_run.logResults();
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" (будет повтор 1 из 3)"))) << log[0].toStdString();
    const QRegularExpressionMatch resumed
        = QRegularExpression(QStringLiteral("\\(продолжено с байта (\\d+)\\)")).match(log[1]);
    ASSERT_TRUE(resumed.hasMatch()) << log[1].toStdString();
    const std::uint64_t held = resumed.captured(1).toULongLong();
    const std::uint64_t cut = std::uint64_t(content.size() / 2);
    // Nothing the server kept is sent again: the bytes beyond the file's size are those it did not keep, and the
    // relay hands it all it forwarded, so they are at most one block in flight.
    EXPECT_EQ(m_relay->dataBytesToServer(), std::uint64_t(content.size()) + (cut - held));
    EXPECT_LE(m_relay->dataBytesToServer(), std::uint64_t(content.size()) + 256 * 1024);
}

TEST_P(RetryThroughRelay, controlCutAfterTheData_findsTheFileWhole_andSendsNothingTwice)
{
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 11);
    relay(Faults::controlCutAfterStoreData());
    ASSERT_TRUE(m_run.upload({ m_run.item(QStringLiteral("catalog.zip"), content) })) << m_run.lastReport();
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("catalog.zip")) == content);
    EXPECT_EQ(m_relay->dataBytesToServer(), std::uint64_t(content.size()));
    EXPECT_EQ(m_relay->controlConnections(), 2);
}

TEST_P(RetryThroughRelay, tooManyUsersOnTheFirstConnection_succeedsAfterOnePause)
{
    const QByteArray content = randomBytes(100 * 1024);
    relay(Faults::firstConnection(Faults::First::TooManyUsers));
    ASSERT_TRUE(m_run.upload({ m_run.item(QStringLiteral("catalog.zip"), content) })) << m_run.lastReport();
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("catalog.zip")) == content);
    EXPECT_EQ(m_run.retryReports().size(), 1);
    EXPECT_EQ(m_relay->controlConnections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Servers, RetryThroughRelay,
    testing::Values(RelayCase { ServerKind::PureFtpd, true }, RelayCase { ServerKind::PureFtpd, false },
        RelayCase { ServerKind::Vsftpd, true }, RelayCase { ServerKind::Vsftpd, false }),
    caseName);
} // namespace
