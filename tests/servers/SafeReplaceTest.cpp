// The catalog under its own name is only ever a whole file: the upload engine against real servers, seen through
// the relay, which records the commands and breaks a transfer on purpose; and a server that stops reading.
#include "ClientSetting.h"
#include "ClientUpload.h"
#include "CommandCheck.h"
#include "FaultRelay.h"
#include "PureFtpdServer.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "VsftpdServer.h"
#include "ftp/FtpClient.h"
#include "upload/UploadEngine.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// The values index the name table in serverName, so both keep the same order.
enum class ServerKind {
    Pyftpdlib,
    PureFtpd,
    Vsftpd, // TLS only: the relay takes part in TLS, showing the server's own certificate
};

class SafeReplaceTest : public testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        QString reason;
        if (GetParam() == ServerKind::PureFtpd) {
            if (!PureFtpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<PureFtpdServer>();
        } else if (GetParam() == ServerKind::Vsftpd) {
            if (!VsftpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<VsftpdServer>();
        } else {
            m_server = std::make_unique<PyFtpServer>();
        }
        const bool tls = GetParam() == ServerKind::Vsftpd;
        // The certificate is handed over just for the TLS server; with a null pointer the relay
        // has none to show.
        m_relay = std::make_unique<FaultRelay>(
            m_server->port(), FaultRelay::Faults {}, tls ? &m_server->certificate() : nullptr);
        const UploadTarget target = UploadTarget::of(*m_server, true, tls);
        // Starts from the client's own options, so what is not set below, tlsMode among them,
        // keeps its default.
        FtpClientOptions options = m_client.options();
        options.host = target.host;
        // The relay's port and not the server's: a client that went straight to the server would
        // leave no commands recorded and meet no faults.
        options.port = m_relay->port();
        options.user = target.user;
        options.password = target.password;
        options.passive = true;
        options.trustedFingerprint = target.trustedFingerprint;
        m_client.setOptions(options);
    }

    // One run of the engine into the log-in directory (DirFtp empty: no CWD, which vsftpd would refuse); the
    // commands it sent that touch files.
    bool run(const std::vector<std::pair<QString, QByteArray>>& files, std::vector<std::string>* fileCommands = nullptr)
    {
        std::vector<CatalogEntry> items;
        for (const auto& [name, content] : files)
            items.push_back({ writeTestFile(m_local.path(), name, content), name, content.size() });
        // The relay's record grows over all runs of a test, so the commands of this run are those
        // from this index on.
        const std::size_t before = m_relay->commands().size();
        UploadEngine engine(m_client);
        const bool sent = engine.upload(
            QString(), [&] { return int(items.size()); },
            [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; },
            [](const QString&, UploadStatus) {});
        // The same m_client serves the next run, which must not go on with the control connection
        // of a broken transfer.
        if (!sent)
            m_client.disconnect();
        const std::vector<std::string> all = m_relay->commands();
        // Without a fileCommands list the loop ends at once. Otherwise a command is kept when it
        // begins with one of the verbs, so "STOR .a.zip.part" stays and the log-in is left out.
        for (std::size_t i = before; fileCommands && i < all.size(); ++i)
            for (const char* verb : { "STOR", "SIZE", "RNFR", "RNTO", "DELE", "CWD" })
                if (all[i].rfind(verb, 0) == 0)
                    fileCommands->push_back(all[i]);
        return sent;
    }

    // Names with a leading dot count as hidden, so without QDir::Hidden a leftover .a.zip.part
    // would go unnoticed.
    QStringList remoteNames() const { return QDir(m_server->root()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_local;
    // Members are destroyed in reverse order: the client goes first, then the relay, then the
    // server behind it.
    std::unique_ptr<LocalFtpServer> m_server;
    std::unique_ptr<FaultRelay> m_relay;
    FtpClient m_client;
};

TEST_P(SafeReplaceTest, replacement_goesThroughTheTemporaryName_andLeavesOnlyFinalNames)
{
    // The seeds 1 and 2 and the different lengths keep the old and the new content apart, so the
    // old copy cannot pass for the new one.
    const QByteArray old = randomBytes(700 * 1024, 1);
    ASSERT_TRUE(run({ { QStringLiteral("a.zip"), old }, { QStringLiteral("b.zip"), "b" } }));
    const QByteArray fresh = randomBytes(900 * 1024 + 3, 2);
    std::vector<std::string> commands;
    ASSERT_TRUE(run({ { QStringLiteral("a.zip"), fresh } }, &commands));

    // The whole list is compared: the size is asked for before the rename, and a DELE of the old
    // copy or a CWD would fail the test as well.
    EXPECT_EQ(commands,
        (std::vector<std::string> { "STOR .a.zip.part", "SIZE .a.zip.part", "RNFR .a.zip.part", "RNTO a.zip" }));
    EXPECT_EQ(remoteNames(), (QStringList { QStringLiteral("a.zip"), QStringLiteral("b.zip") }));
    // Compared inside EXPECT_TRUE, so a mismatch does not print hundreds of kilobytes of binary
    // data.
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("a.zip")) == fresh);
    EXPECT_EQ(m_server->fileContent(QStringLiteral("b.zip")), QByteArray("b"));
}

TEST_P(SafeReplaceTest, transferCutHalfway_keepsTheOldCopyByteForByte_andTheNextRunReplacesIt)
{
    const QByteArray old = randomBytes(500 * 1024, 3);
    ASSERT_TRUE(run({ { QStringLiteral("a.zip"), old } }));
    // Larger than the socket buffers take, so the cut is met while sending.
    const QByteArray fresh = randomBytes(24 * 1024 * 1024, 4);
    // The cut is set at 1 MiB of the 24 MiB file, and only after the first run has put the old
    // copy in place.
    m_relay->setFaults(FaultRelay::Faults::dataCut(1024 * 1024));
    std::vector<std::string> commands;
    EXPECT_FALSE(run({ { QStringLiteral("a.zip"), fresh } }, &commands));
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("a.zip")) == old);
    // STOR alone: after the cut the engine goes on to neither SIZE nor the rename, which is why
    // a.zip still holds the old bytes.
    EXPECT_EQ(commands, std::vector<std::string> { "STOR .a.zip.part" });

    m_relay->setFaults({});
    ASSERT_TRUE(run({ { QStringLiteral("a.zip"), fresh } }));
    // Whatever the broken run left under the temporary name must be gone too, since a.zip has to
    // be the only file.
    EXPECT_EQ(remoteNames(), QStringList { QStringLiteral("a.zip") });
    EXPECT_TRUE(m_server->fileContent(QStringLiteral("a.zip")) == fresh);
}

std::string serverName(const testing::TestParamInfo<ServerKind>& info)
{
    static const char* const names[] { "pyftpdlib", "pureftpd", "vsftpd" };
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Servers, SafeReplaceTest,
    testing::Values(ServerKind::Pyftpdlib, ServerKind::PureFtpd, ServerKind::Vsftpd), serverName);

// A server that takes the data connection and then reads nothing: the run ends at the read time-out, and the
// catalog's own name is never renamed onto, deleted or written.
TEST(SafeReplaceStall, serverThatStopsReading_failsAtTheTimeOut_withoutTouchingTheCatalog)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // Far more than socket buffers hold, so with nobody reading the client gets stuck while
    // sending.
    const QByteArray content = randomBytes(32 * 1024 * 1024, 6);
    const CatalogEntry item { writeTestFile(local.path(), QStringLiteral("a.zip"), content), QStringLiteral("a.zip"),
        content.size() };
    ScriptedFtpServer server([](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        s.answerFirstFileProbe();
        // Held in a variable until the client closes the control connection; a temporary would be
        // gone at once, and the client would meet a closed connection, not a silent one.
        const auto data = s.acceptPassiveStore();
        s.control().waitForPeerClose();
    });
    FtpClient client;
    server.aim(client, 1500);
    UploadEngine engine(client);
    QStringList texts;
    EXPECT_FALSE(engine.upload(
        QStringLiteral("in"), [] { return 1; }, [&](int) -> std::optional<CatalogEntry> { return item; },
        [&](const QString& text, UploadStatus) { texts << text; }));
    // The script waits for the client to close, so the disconnect comes before finish; an empty
    // string from finish means the script ran through without an error.
    client.disconnect();
    EXPECT_EQ(server.finish(), std::string());
    const std::vector<std::string> commands = server.commands();
    // Shows that the run got as far as the transfer; a run that failed earlier would pass the next
    // check without proving anything.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR .a.zip.part"), commands.end());
    EXPECT_EQ(firstTouchOfName(commands, "a.zip"), std::string());
}
} // namespace
