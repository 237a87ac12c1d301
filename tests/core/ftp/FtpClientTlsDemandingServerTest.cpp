// The TLS client against scripted servers that demand more of TLS, or offer less.
#include "FailureText.h"
#include "FtpClientTlsFixture.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "TlsServerContext.h"
#include "ftp/FtpClient.h"
#include "ftp/errors/FtpTlsError.h"
#include "upload/RunTexts.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;
using Kind = FtpTlsError::Kind;

namespace
{
// One file through a server that speaks only TLS 1.2 with a single cipher suite, as some hardened servers do.
class FtpClientTlsSingleCipher : public FtpClientTlsScripted, public testing::WithParamInterface<const char*>
{
};

TEST_P(FtpClientTlsSingleCipher, connectsAndStoresAFile)
{
    // ECDHE-RSA suites need an RSA key.
    TestCertificate::Options rsa;
    rsa.rsaBits = 2048;
    const TestCertificate certificate(rsa);
    TlsServerContext::Options options;
    options.tls12Only = true;
    options.tls12Ciphers = GetParam();
    const TlsServerContext narrow(certificate, options);
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(narrow);
        auto data = s.acceptPassiveStore();
        data.startTls(narrow);
        received = data.readToEnd();
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::trustedFingerprint, certificate.fingerprint());
    m_client.connect();
    m_client.store(localFile("one file"), QStringLiteral("upload.dat"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received, "one file");
    EXPECT_EQ(narrow.resumedHandshakes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Suites, FtpClientTlsSingleCipher,
    testing::Values("ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"),
    [](const testing::TestParamInfo<const char*>& info) {
        return std::string(info.param).find("CHACHA") != std::string::npos ? "chacha20" : "aes256gcm";
    });

// A server whose TLS 1.3 tickets are good for one resumption: each data connection needs one it has not offered.
class FtpClientTlsSingleUseTickets : public FtpClientTlsScripted, public testing::WithParamInterface<bool>
{
};

TEST_P(FtpClientTlsSingleUseTickets, sixFilesInARowEachResumeWithAFreshTicket)
{
    const bool passive = GetParam();
    TlsServerContext::Options options;
    options.singleUseTickets = true;
    const TlsServerContext tickets(m_certificate, options);
    constexpr int files = 6;
    std::vector<bool> resumed;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(tickets);
        for (int i = 0; i < files; ++i) {
            ScriptedFtpServer::Connection data;
            if (passive) {
                if (i == 0)
                    s.offerPassive();
                else
                    s.offerPasv();
                s.expect("STOR");
                data = s.acceptData();
            } else {
                const std::string port = s.expect("PORT 127,0,0,1,");
                s.reply("200 PORT command successful.");
                s.expect("STOR");
                data = s.connectData(port);
            }
            s.reply("150 Ok to send data.");
            data.startTls(tickets);
            resumed.push_back(data.sessionReused());
            data.readToEnd();
            data.endTls();
            s.reply("226 Transfer complete.");
        }
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::passive, passive);
    m_client.connect();
    for (int i = 0; i < files; ++i)
        m_client.store(localFile(randomBytes(20000, i)), QStringLiteral("f%1.dat").arg(i));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(resumed, std::vector<bool>(files, true));
    EXPECT_EQ(tickets.fullHandshakes(), 1);
    EXPECT_EQ(tickets.resumedHandshakes(), files);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTlsSingleUseTickets, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "passive" : "active"); });

// Neither close_notify nor the final reply: the close and the reply share one read time-out.
TEST_F(FtpClientTlsScripted, aServerSilentAfterTheDataHoldsTheRunOneReadTimeout)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        data.readToEnd();
        s.control().waitForPeerClose(10s);
    });
    aimAt(server, 1500);
    m_client.connect();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.store(localFile(randomBytes(1000)), QStringLiteral("upload.dat")); }),
        QStringLiteral("Read timed out."));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2700ms);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}

struct AlertCase {
    const char* name;
    char description; // the TLS alert's code
    const char* reason; // OpenSSL's words for it
};

class FtpClientTlsHandshakeAlert : public FtpClientTlsScripted, public testing::WithParamInterface<AlertCase>
{
};

// A server that speaks TLS but finds nothing in common (an old version, no shared suite) is no plain server: the
// operator learns that the handshake failed, and OpenSSL's reason.
TEST_P(FtpClientTlsHandshakeAlert, isAHandshakeFailureWithOpenSslsReason)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().readSome(4096); // the client hello
        s.control().send(std::string("\x15\x03\x03\x00\x02\x02", 6) + GetParam().description);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::Handshake);
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Не удалось установить защищённое соединение с сервером."));
        EXPECT_TRUE(RunTexts::failureDetail(e).contains(QLatin1String(GetParam().reason)))
            << RunTexts::failureDetail(e).toStdString();
        // OpenSSL's reason alone: the library's own English summary of the cut stays out of what the operator sees.
        EXPECT_FALSE(RunTexts::failureDetail(e).contains(u'\n')) << RunTexts::failureDetail(e).toStdString();
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

INSTANTIATE_TEST_SUITE_P(Alerts, FtpClientTlsHandshakeAlert,
    testing::Values(AlertCase { "protocolVersion", '\x46', "alert protocol version" },
        AlertCase { "handshakeFailure", '\x28', "alert handshake failure" }),
    [](const testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

// A second handshake would bring a certificate nobody checked into the session.
TEST_F(FtpClientTlsScripted, aRenegotiationTheServerStartsIsRefused)
{
    TlsServerContext::Options options;
    options.tls12Only = true;
    const TlsServerContext tls12(m_certificate, options);
    bool renegotiated = false;
    ScriptedFtpServer server([&](Session& s) {
        s.control().startTls(tls12);
        s.reply("220 implicit server ready");
        s.control().renegotiate();
        try {
            s.expect("USER");
            s.reply("331 Password required.");
            s.expect("PASS");
            renegotiated = !s.control().renegotiationPending();
        } catch (const std::exception&) {
            // The client's refusal ends the connection.
        }
        s.closeControl();
    });
    aimAt(server, 1000);
    setOption(m_client, &FtpClientOptions::tlsMode, FtpTlsMode::Implicit);
    EXPECT_THROW(m_client.connect(), std::exception);
    EXPECT_EQ(server.finish(), "");
    EXPECT_FALSE(renegotiated);
    EXPECT_EQ(tls12.fullHandshakes(), 1);
}

// A stored fingerprint does not make a 1024-bit key strong: refused before any question, with its own text.
TEST_F(FtpClientTlsScripted, aWeakKeyIsRefusedEvenWithItsFingerprintTrusted)
{
    TestCertificate::Options weakOptions;
    weakOptions.rsaBits = 1024;
    const TestCertificate weak(weakOptions);
    const TlsServerContext weakTls(weak);
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().startTls(weakTls);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::trustedFingerprint, weak.fingerprint());
    Questions questions;
    setEvent(m_client, &FtpClientEvents::certificateQuestion, questions.check());
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::WeakKey);
        EXPECT_FALSE(e.certificate());
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Ключ сертификата сервера слишком слабый."));
    }
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.commands(), std::vector<std::string> { "AUTH TLS" });
    expectNoSecretInClear(server);
}
} // namespace
