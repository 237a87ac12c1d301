#include "LoopbackSocket.h"
#include "ScriptedFtpServer.h"
#include "TestCertificate.h"
#include "TlsServerContext.h"
#include "TlsTestClient.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

// The TLS corner cases the scripted server can play, each shown to work with a bare OpenSSL client: what a client
// offering the usual set gets, and what one that cannot cope is refused.
namespace
{
using Session = ScriptedFtpServer::Session;
using Options = TlsServerContext::Options;

// Implicit TLS on the control connection, then the greeting.
void greetInTls(Session& s, const TlsServerContext& context)
{
    s.control().startTls(context);
    s.reply("220 scripted server ready");
}

TestCertificate rsaCertificate(int bits)
{
    TestCertificate::Options options;
    options.rsaBits = bits;
    return TestCertificate(options);
}

Options tls12(const std::string& ciphers = {})
{
    Options options;
    options.tls12Only = true;
    options.tls12Ciphers = ciphers;
    return options;
}

TlsTestClient::Options offering(const std::string& ciphers)
{
    TlsTestClient::Options options;
    options.tls12Ciphers = ciphers;
    return options;
}

struct CipherCase {
    const char* name;
    const char* cipher;
};

class TlsSingleCipherServer : public testing::TestWithParam<CipherCase>
{
};

TEST_P(TlsSingleCipherServer, negotiatesItsOneSuite_andRefusesAClientWithoutIt)
{
    const TlsServerContext context(rsaCertificate(2048), tls12(GetParam().cipher));
    {
        ScriptedFtpServer server([&](Session& s) { greetInTls(s, context); });
        TlsTestClient client(server.port());
        client.startTls();
        EXPECT_EQ(client.readLine(), "220 scripted server ready");
        EXPECT_EQ(client.version(), "TLSv1.2");
        EXPECT_EQ(client.cipher(), GetParam().cipher);
        EXPECT_EQ(server.finish(), "");
    }
    ScriptedFtpServer server([&](Session& s) { greetInTls(s, context); });
    TlsTestClient client(server.port());
    EXPECT_THROW(client.startTls(offering("ECDHE-RSA-AES128-GCM-SHA256")), std::runtime_error);
    EXPECT_NE(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Suites, TlsSingleCipherServer,
    testing::Values(CipherCase { "aes256gcm", "ECDHE-RSA-AES256-GCM-SHA384" },
        CipherCase { "chacha20", "ECDHE-RSA-CHACHA20-POLY1305" }),
    [](const testing::TestParamInfo<CipherCase>& info) { return std::string(info.param.name); });

// The control connection's ticket offered on two data connections in turn, as a client that keeps one session does.
class TlsTicketServer : public testing::TestWithParam<bool>
{
};

TEST_P(TlsTicketServer, secondResumptionWithTheSameTicket_isRefusedOnlyWhenSingleUse)
{
    const bool singleUse = GetParam();
    Options options;
    options.singleUseTickets = singleUse;
    const TlsServerContext context(TestCertificate(), options);
    ScriptedFtpServer server([&](Session& s) {
        greetInTls(s, context);
        for (int i = 0; i < 2; ++i) {
            s.reply("227 " + std::to_string(s.listenData()));
            ScriptedFtpServer::Connection data = s.acceptData();
            data.startTls(context);
            s.reply(data.sessionReused() ? "226 resumed" : "226 full");
        }
    });
    TlsTestClient control(server.port());
    control.startTls();
    EXPECT_EQ(control.readLine(), "220 scripted server ready");
    const auto ticket = control.session();
    ASSERT_EQ(control.version(), "TLSv1.3");

    std::vector<std::string> outcomes;
    for (int i = 0; i < 2; ++i) {
        const std::string line = control.readLine();
        TlsTestClient data(std::uint16_t(std::stoi(line.substr(4))));
        // A fresh copy each time: OpenSSL's client marks a TLS 1.3 session it has resumed as used up.
        TlsTestClient::Options resume;
        resume.session.reset(SSL_SESSION_dup(ticket.get()), &SSL_SESSION_free);
        data.startTls(resume);
        outcomes.push_back(control.readLine());
        EXPECT_EQ(data.resumed(), outcomes.back() == "226 resumed");
    }
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(outcomes, (std::vector<std::string> { "226 resumed", singleUse ? "226 full" : "226 resumed" }));
    EXPECT_EQ(context.fullHandshakes(), singleUse ? 2 : 1);
    EXPECT_EQ(context.resumedHandshakes(), singleUse ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Tickets, TlsTicketServer, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "singleUse" : "reusable"); });

// A 1024-bit RSA key: the handshake goes through, and the verdict on the certificate depends on the client's security
// level: too small at the system's default, good below it.
TEST(TlsWeakKeyServer, servesTheKey_whichTheDefaultSecurityLevelFindsTooSmall)
{
    const TestCertificate certificate = rsaCertificate(1024);
    const TlsServerContext context(certificate);
    for (const int level : { -1, 0 }) {
        ScriptedFtpServer server([&](Session& s) { greetInTls(s, context); });
        TlsTestClient client(server.port());
        TlsTestClient::Options options;
        options.securityLevel = level;
        options.trusted = certificate.x509();
        client.startTls(options);
        EXPECT_EQ(client.readLine(), "220 scripted server ready");
        EXPECT_EQ(client.serverKeyBits(), 1024);
        EXPECT_EQ(client.verifyResult(), level < 0 ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_OK) << "level " << level;
        EXPECT_EQ(server.finish(), "");
    }
}

// The server asks for a new handshake after its greeting; the client's next command arrives once it is through.
TEST(TlsRenegotiatingServer, renegotiatesWhileTheSessionGoesOn)
{
    const TlsServerContext context(TestCertificate(), tls12());
    bool pendingAfterCommand = true;
    ScriptedFtpServer server([&](Session& s) {
        greetInTls(s, context);
        s.control().renegotiate();
        s.expect("NOOP");
        s.reply("200 NOOP ok");
        s.expect("QUIT");
        pendingAfterCommand = s.control().renegotiationPending();
        s.reply("221 Bye");
    });
    TlsTestClient client(server.port());
    client.startTls();
    EXPECT_EQ(client.readLine(), "220 scripted server ready");
    client.sendLine("NOOP");
    EXPECT_EQ(client.readLine(), "200 NOOP ok");
    client.sendLine("QUIT");
    EXPECT_EQ(client.readLine(), "221 Bye");
    EXPECT_EQ(server.finish(), "");
    EXPECT_FALSE(pendingAfterCommand);
    EXPECT_EQ(context.fullHandshakes(), 1);
}
} // namespace
