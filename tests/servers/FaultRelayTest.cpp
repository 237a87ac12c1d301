#include "FaultRelay.h"
#include "ClientUpload.h"
#include "FailureText.h"
#include "LoopbackSocket.h"
#include "PureFtpdServer.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "TestData.h"
#include "TlsTestClient.h"
#include "VsftpdServer.h"
#include "base/AppError.h"
#include "ftp/errors/FtpReplyError.h"

#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace
{
using Faults = FaultRelay::Faults;

enum class ServerKind {
    Pyftpdlib,
    PureFtpd,
    Vsftpd, // TLS only: the relay takes part in TLS, showing the server's own certificate
};

struct RelayCase {
    ServerKind server;
    bool passive;
};

std::string caseName(const testing::TestParamInfo<RelayCase>& info)
{
    static const char* const names[] { "pyftpdlib", "pureftpd", "vsftpd" };
    return std::string(names[int(info.param.server)]) + (info.param.passive ? "_passive" : "_active");
}

const QString noFailure = QStringLiteral("(no failure)");

// A file the client cannot hand to the kernel whole before a cut reaches it. Smaller ones may be "sent" in full
// before the reset arrives, and pyftpdlib answers a reset upload with 226: the client then reports success.
constexpr qsizetype largerThanSocketBuffers = 24 * 1024 * 1024;

// A relay between the program's client and a real server, passive and active; vsftpd over TLS.
class FaultRelayTest : public testing::TestWithParam<RelayCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        QString reason;
        if (GetParam().server == ServerKind::PureFtpd) {
            if (!PureFtpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<PureFtpdServer>();
        } else if (GetParam().server == ServerKind::Vsftpd) {
            if (!VsftpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<VsftpdServer>();
        } else {
            m_server = std::make_unique<PyFtpServer>();
        }
    }

    bool tls() const { return GetParam().server == ServerKind::Vsftpd; }

    void relay(const Faults& faults = {})
    {
        m_relay = std::make_unique<FaultRelay>(m_server->port(), faults, tls() ? &m_server->certificate() : nullptr);
    }

    // Uploads `content` through the relay as `name`; returns the client's failure text, "(no failure)" if none.
    QString upload(const QByteArray& content, const QString& name = QStringLiteral("catalog.zip"))
    {
        const QString path = writeTestFile(m_local.path(), name, content);
        UploadTarget target = UploadTarget::of(*m_server, GetParam().passive, tls());
        target.port = m_relay->port();
        return failureText([&] { uploadWithClient(target, path, name); });
    }

    QByteArray stored(const QString& name = QStringLiteral("catalog.zip")) const { return m_server->fileContent(name); }

    QTemporaryDir m_local;
    std::unique_ptr<LocalFtpServer> m_server;
    std::unique_ptr<FaultRelay> m_relay;
};

TEST_P(FaultRelayTest, withoutFaults_uploadArrivesByteIdentical_andIsCounted)
{
    relay();
    const QByteArray content = randomBytes(64 * 1024 * 1024 + 5);
    EXPECT_EQ(upload(content), noFailure);
    EXPECT_TRUE(stored() == content);
    EXPECT_EQ(m_relay->dataBytesToServer(), std::uint64_t(content.size()));
    EXPECT_EQ(m_relay->controlConnections(), 1);
    EXPECT_EQ(m_relay->dataConnections(), 1);
    EXPECT_EQ(m_relay->cuts(), 0);
}

TEST_P(FaultRelayTest, dataCut_failsTheUpload_afterExactlyThatManyBytes)
{
    relay(Faults::dataCut(300 * 1024));
    const QByteArray content = randomBytes(largerThanSocketBuffers);
    EXPECT_NE(upload(content), noFailure);
    EXPECT_EQ(m_relay->dataBytesToServer(), 300u * 1024);
    EXPECT_EQ(m_relay->cuts(), 1);
    // What the server kept is a prefix of the file, never more than passed.
    const QByteArray kept = stored();
    EXPECT_LE(kept.size(), 300 * 1024);
    EXPECT_TRUE(content.startsWith(kept));
}

TEST_P(FaultRelayTest, dataCutOnce_letsTheNextUploadThrough_cutEveryTime_doesNot)
{
    const QByteArray content = randomBytes(largerThanSocketBuffers);
    relay(Faults::dataCut(1000));
    EXPECT_NE(upload(content), noFailure);
    EXPECT_EQ(upload(content), noFailure);
    EXPECT_TRUE(stored() == content);

    m_relay->setFaults(Faults::dataCut(1000, true));
    EXPECT_NE(upload(content, QStringLiteral("second.zip")), noFailure);
    EXPECT_NE(upload(content, QStringLiteral("second.zip")), noFailure);
    EXPECT_EQ(m_relay->cuts(), 3);
    EXPECT_EQ(m_relay->dataConnections(), 4);
    EXPECT_EQ(m_relay->dataBytesToServer(), std::uint64_t(content.size()) + 3 * 1000);
}

// The server has the whole file, yet the client never hears so: the case a resumed retry must recognise.
TEST_P(FaultRelayTest, controlCutAfterStoreData_failsTheUpload_thoughTheServerHasItAll)
{
    relay(Faults::controlCutAfterStoreData());
    const QByteArray content = randomBytes(512 * 1024 + 3);
    EXPECT_NE(upload(content), noFailure);
    EXPECT_EQ(m_relay->dataBytesToServer(), std::uint64_t(content.size()));
    EXPECT_EQ(m_relay->cuts(), 1);
    // The server answered only after it had the file: the relay cut on that answer.
    EXPECT_TRUE(stored() == content);
}

TEST_P(FaultRelayTest, controlCutAfterBytes_failsTheSession_beforeAnyData)
{
    relay(Faults::controlCut(40));
    EXPECT_NE(upload("abc"), noFailure);
    EXPECT_EQ(m_relay->cuts(), 1);
    EXPECT_EQ(m_relay->dataConnections(), 0);
    EXPECT_TRUE(stored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FaultRelayTest,
    testing::Values(RelayCase { ServerKind::Pyftpdlib, true }, RelayCase { ServerKind::Pyftpdlib, false },
        RelayCase { ServerKind::PureFtpd, true }, RelayCase { ServerKind::PureFtpd, false },
        RelayCase { ServerKind::Vsftpd, true }, RelayCase { ServerKind::Vsftpd, false }),
    caseName);

// The client's first choices (EPSV, PORT) are the ones above; PASV and EPRT are rewritten too, shown with a bare
// client speaking FTP line by line through the relay to pyftpdlib.
class FaultRelayOtherDataCommands : public testing::TestWithParam<bool>
{
};

TEST_P(FaultRelayOtherDataCommands, pasvAndEprt_bringTheDataConnectionThroughTheRelay)
{
    const bool passive = GetParam();
    PyFtpServer server;
    FaultRelay relay(server.port());
    TlsTestClient control(relay.port()); // no TLS: plain lines
    EXPECT_EQ(control.readLine().substr(0, 4), "220 ");
    control.sendLine("USER " + server.user().toStdString());
    EXPECT_EQ(control.readLine().substr(0, 4), "331 ");
    control.sendLine("PASS " + server.password().toStdString());
    EXPECT_EQ(control.readLine().substr(0, 4), "230 ");

    int data = -1;
    int listener = -1;
    if (passive) {
        control.sendLine("PASV");
        const std::string reply = control.readLine();
        unsigned h[4], p[2];
        ASSERT_EQ(std::sscanf(reply.c_str(), "227 Entering passive mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2],
                      &h[3], &p[0], &p[1]),
            6)
            << reply;
        data = loopback::connect(std::uint16_t(p[0] * 256 + p[1]));
        control.sendLine("STOR a.txt");
    } else {
        std::uint16_t port = 0;
        listener = loopback::listen(port);
        control.sendLine("EPRT |1|127.0.0.1|" + std::to_string(port) + "|");
        EXPECT_EQ(control.readLine().substr(0, 4), "200 ");
        control.sendLine("STOR a.txt");
        ASSERT_TRUE(loopback::waitReady(listener, loopback::Ready::ToRead, std::chrono::seconds(10), nullptr));
        data = loopback::accept(listener);
        loopback::close(listener);
    }
    ASSERT_GE(data, 0);
    EXPECT_EQ(control.readLine()[0], '1'); // 125 or 150
    EXPECT_EQ(loopback::send(data, "hello", 5), 5);
    loopback::close(data);
    EXPECT_EQ(control.readLine().substr(0, 4), "226 ");
    EXPECT_EQ(server.fileContent(QStringLiteral("a.txt")), QByteArray("hello"));
    EXPECT_EQ(relay.dataBytesToServer(), 5u);
    EXPECT_EQ(relay.dataConnections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultRelayOtherDataCommands, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "pasv" : "eprt"); });

struct FirstCase {
    const char* name;
    Faults::First first;
    int replyCode; // of the client's failure; 0: not a reply
};

// The first connection finds no server behind the relay; a second try gets through.
class FaultRelayFirstConnection : public testing::TestWithParam<FirstCase>
{
};

TEST_P(FaultRelayFirstConnection, failsTheFirstUpload_only)
{
    QTemporaryDir local;
    PyFtpServer server;
    FaultRelay relay(server.port(), Faults::firstConnection(GetParam().first));
    const QString path = writeTestFile(local.path(), QStringLiteral("a.txt"), "abc");
    UploadTarget target = UploadTarget::of(server, true);
    target.port = relay.port();

    int code = -1;
    try {
        uploadWithClient(target, path, QStringLiteral("a.txt"));
    } catch (const FtpReplyError& e) {
        code = e.code();
    } catch (const AppError&) {
        code = 0;
    }
    EXPECT_EQ(code, GetParam().replyCode);
    EXPECT_EQ(failureText([&] { uploadWithClient(target, path, QStringLiteral("a.txt")); }), noFailure);
    EXPECT_EQ(server.fileContent(QStringLiteral("a.txt")), QByteArray("abc"));
    EXPECT_EQ(relay.controlConnections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRelayFirstConnection,
    testing::Values(FirstCase { "closed", Faults::First::Closed, 0 },
        FirstCase { "tooManyUsers", Faults::First::TooManyUsers, 421 }),
    [](const testing::TestParamInfo<FirstCase>& info) { return std::string(info.param.name); });
} // namespace
