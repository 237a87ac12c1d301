// The TLS client against the scripted server: what real servers rarely do.
#include "FailureText.h"
#include "FtpClientTlsFixture.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "TlsServerContext.h"
#include "ftp/FtpClient.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/transport/FileSender.h"
#include "upload/RunTexts.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;
using Kind = FtpTlsError::Kind;

namespace
{
struct RefusalCase {
    const char* name;
    const char* answer;
    FtpTlsMode mode;
    bool fingerprintStored;
};

class FtpClientTlsRefusal : public FtpClientTlsScripted, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(FtpClientTlsRefusal, aRefusedAuthEndsTheSessionWithoutTheLogIn)
{
    const auto& c = GetParam();
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.refuseAuth(c.answer);
        s.expect("QUIT");
        s.reply("221 Bye.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::tlsMode, c.mode);
    if (!c.fingerprintStored)
        setOption(m_client, &FtpClientOptions::trustedFingerprint, {});
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::NotOffered);
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Сервер не поддерживает шифрование."));
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.commands(), (std::vector<std::string> { "AUTH TLS", "QUIT" }));
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

INSTANTIATE_TEST_SUITE_P(Refusals, FtpClientTlsRefusal,
    testing::Values(RefusalCase { "storedFingerprint534", "534 Not now.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "storedFingerprint500", "500 AUTH not understood.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "storedFingerprint431", "431 Unavailable.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "required502", "502 Not implemented.", FtpTlsMode::Required, false }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientTlsScripted, garbageInPlaceOfTheHandshakeSendsNothingElse)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().readSome(4096); // the client hello
        s.control().send("220 this is no TLS at all\r\n");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    EXPECT_EQ(tlsFailureKind([&] { m_client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.commands(), std::vector<std::string> { "AUTH TLS" });
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

struct BreakCase {
    const char* name;
    std::function<void(Session&)> breakIt;
    std::optional<Kind> kind; // not a TLS failure when empty
};

class FtpClientTlsBreak : public FtpClientTlsScripted, public testing::WithParamInterface<BreakCase>
{
};

TEST_P(FtpClientTlsBreak, aServerThatDropsTlsInTheMiddleEndsTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        s.expect("CWD pub");
        GetParam().breakIt(s);
        if (s.control().isOpen())
            s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    const QString failure = failureText([&] {
        const auto kind = tlsFailureKind([&] { m_client.changeDir(QStringLiteral("pub")); });
        EXPECT_EQ(kind, GetParam().kind);
    });
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

INSTANTIATE_TEST_SUITE_P(Breaks, FtpClientTlsBreak,
    testing::Values(
        BreakCase { "plainReplyInsideTls", [](Session& s) { s.control().sendRaw("250 Okay.\r\n"); }, Kind::Broken },
        BreakCase { "closeWithoutCloseNotify", [](Session& s) { s.control().close(); }, Kind::Broken },
        BreakCase { "closeNotifyThenPlainReply",
            [](Session& s) {
                s.control().endTls();
                s.control().send("250 Okay.\r\n");
            },
            std::nullopt }),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

struct DataCase {
    const char* name;
    bool passive;
    bool resumption;
};

class FtpClientTlsData : public FtpClientTlsScripted, public testing::WithParamInterface<DataCase>
{
};

// The data handshake starts after the 1xx answer, offers the control connection's session, and ends with a
// close_notify before the final reply is read. A server that does not resume still gets encrypted data.
TEST_P(FtpClientTlsData, dataGoesEncryptedAfterThePreliminaryReplyAndEndsWithCloseNotify)
{
    const auto& c = GetParam();
    TlsServerContext freshSessions(m_certificate, TlsServerContext::Resumption::Off);
    const TlsServerContext& dataTls = c.resumption ? m_tls : freshSessions;
    std::string received;
    bool reused = false;
    bool closeNotify = false;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        ScriptedFtpServer::Connection data;
        if (c.passive) {
            s.expect("EPSV");
            s.reply("500 EPSV not understood.");
            s.offerPasv();
            data = s.acceptData();
            s.expect("STOR upload.dat");
            // Nothing may arrive on the data connection before the transfer command is answered.
            if (data.waitForPeerClose(300ms))
                throw std::runtime_error("the data connection ended early");
        } else {
            const std::string port = s.expect("PORT 127,0,0,1,");
            s.reply("200 PORT command successful.");
            s.expect("STOR upload.dat");
            data = s.connectData(port);
        }
        s.reply("150 Ok to send data.");
        data.startTls(dataTls);
        reused = data.sessionReused();
        received = data.readToEnd();
        closeNotify = data.tlsClosedByPeer();
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::passive, c.passive);
    const QByteArray content = randomBytes(600 * 1024, 9);
    m_client.connect();
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    // Zero copy would hand the file to the socket past TLS.
    EXPECT_EQ(m_client.lastSendMethod(), FileSender::Method::ReadWrite);
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(received == content.toStdString());
    EXPECT_EQ(reused, c.resumption);
    EXPECT_TRUE(closeNotify);
    expectNoSecretInClear(server, content.left(64).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Data, FtpClientTlsData,
    testing::Values(DataCase { "passiveReused", true, true }, DataCase { "activeReused", false, true },
        DataCase { "passiveWithoutReuse", true, false }, DataCase { "activeWithoutReuse", false, false }),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// A server that takes one key exchange group asks a client that leads with another to say hello again: a round trip
// on the control connection's handshake, but none on the data connections, which lead with the group settled there.
TEST_F(FtpClientTlsScripted, dataHandshakesLeadWithTheGroupTheControlConnectionSettledOn)
{
    TlsServerContext::Options options;
    options.groups = "P-256";
    const TlsServerContext oneGroup(m_certificate, options);
    std::string received[2];
    int controlHellos = 0;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(oneGroup);
        controlHellos = oneGroup.clientHellos();
        for (std::string& content : received) {
            // EPSV is refused once; the session keeps to PASV.
            if (&content == &received[0])
                s.offerPassive();
            else
                s.offerPasv();
            s.expect("STOR upload.dat");
            s.reply("150 Ok to send data.");
            ScriptedFtpServer::Connection data = s.acceptData();
            data.startTls(oneGroup);
            content = data.readToEnd();
            data.endTls();
            s.reply("226 Transfer complete.");
        }
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    const QByteArray content = randomBytes(1000, 4);
    m_client.connect();
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received[0], content.toStdString());
    EXPECT_EQ(received[1], content.toStdString());
    // The client's default leads with X25519: asked again once, on the control connection.
    EXPECT_EQ(controlHellos, 2);
    EXPECT_EQ(oneGroup.clientHellos(), controlHellos + 2);
}

TEST_F(FtpClientTlsScripted, aDataConnectionWithAnotherCertificateIsRefused)
{
    const TestCertificate other;
    const TlsServerContext otherTls(other, TlsServerContext::Resumption::Off);
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(otherTls);
        data.waitForPeerClose(5s);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    EXPECT_EQ(tlsFailureKind([&] { m_client.store(localFile("secret content"), QStringLiteral("upload.dat")); }),
        Kind::DataCertificate);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server, "secret content");
}

TEST_F(FtpClientTlsScripted, aServerThatNeverAnswersTheShutdownDoesNotHoldTheTransferPastTheReadTimeout)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        while (!data.readSome(64 * 1024).empty()) { }
        // The client's close_notify is in; no answer to it, and the connection stays open.
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server, 1000);
    m_client.connect();
    const auto started = std::chrono::steady_clock::now();
    m_client.store(localFile(randomBytes(1000)), QStringLiteral("upload.dat"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

// A reader slower than the client fills the socket in the middle of a block, and of a record: what is left goes out
// once there is room, so every byte arrives once and in order.
TEST_F(FtpClientTlsScripted, aSlowReaderGetsEveryByteOfAnEncryptedUpload)
{
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        // Long enough for the client to fill the socket's buffers (up to 4 MiB here) and wait.
        std::this_thread::sleep_for(300ms);
        for (std::string part = data.readSome(64 * 1024); !part.empty(); part = data.readSome(64 * 1024))
            received += part;
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    const QByteArray content = randomBytes(8 * 1024 * 1024 + 7, 11);
    m_client.connect();
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received.size(), std::size_t(content.size()));
    EXPECT_TRUE(received == content.toStdString());
}

// A server that resets the encrypted data connection while the client writes: a break of TLS, not a signal that
// ends the program.
TEST_F(FtpClientTlsScripted, aDataConnectionResetWhileSendingIsABreakAndTheNextRunWorks)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        data.readSome(64 * 1024);
        // Unread bytes in the receive queue make the close a reset.
        data.close();
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    EXPECT_EQ(tlsFailureKind(
                  [&] { m_client.store(localFile(randomBytes(8 * 1024 * 1024, 12)), QStringLiteral("upload.dat")); }),
        Kind::Broken);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNextRunWorks();
}

// Without PROT P the files would go in clear: the session ends before any of them.
TEST_F(FtpClientTlsScripted, aRefusedProtPEndsTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().startTls(m_tls);
        s.logInInsideTls("536 Data protection not supported.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    EXPECT_EQ(tlsFailureKind([&] { m_client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

// A handshake the server never answers is bounded by the read timeout like any other wait.
TEST_F(FtpClientTlsScripted, aSilentHandshakeTimesOutAndClosesTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server, 400);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.connect(); }), QStringLiteral("Read timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

TEST_F(FtpClientTlsScripted, implicitTlsEncryptsFromTheFirstByte)
{
    ScriptedFtpServer server([&](Session& s) {
        s.control().startTls(m_tls);
        s.reply("220 implicit server ready");
        s.logInInsideTls();
        s.expect("TYPE I");
        s.reply("200 Type set to I.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::tlsMode, FtpTlsMode::Implicit);
    m_client.connect();
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(server.plainCommands().empty());
    expectNoSecretInClear(server);
}
} // namespace
