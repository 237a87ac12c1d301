// The address text of the settings and how it reaches a client: host, port, scheme and TLS mode, and what a port
// text that is no number leaves behind.
#include "upload/ServerAddress.h"
#include "ClientSetting.h"
#include "FailureText.h"
#include "base/ConvertError.h"
#include "upload/ClientSetup.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{
// The settings as the window's fields hold them, set on a client that lives on between runs.
void applySessionSetup(FtpClient& client, const QString& address, const QString& user, const QString& password,
    const TlsSettings& tls = {})
{
    // Only the address, user, password and TLS part are filled in; the other settings keep their
    // defaults. The client comes from the caller, so options left from an earlier call stay
    // visible when this one fails partway.
    SessionSettings settings;
    settings.fields.ipFtp = address;
    settings.fields.userFtp = user;
    settings.fields.passPlain = password;
    settings.tls = tls;
    // May throw on a bad port text. Nothing is caught or rolled back here, so the tests see
    // exactly what had been set by then.
    ClientSetup::configure(client, settings);
}

// One address text and what it must leave in the client. The failure text is read only when port
// is -1, which is why the successful cases can hold a null pointer there.
struct AddressCase {
    const char* address;
    const char* host;
    int port; // -1: the conversion fails
    const char* failure; // the conversion message
};

// Carries only the parameter type; each test makes its own client, so no case depends on another.
class SessionSetupAddress : public testing::TestWithParam<AddressCase>
{
};

// Fills the client with old values first, so an option that was left alone can be told from one
// that was set. After a failed port the client is mixed: new host, but old port, user and
// password.
TEST_P(SessionSetupAddress, setsHostThenPortOrFailsKeepingTheOldPortAndCredentials)
{
    const auto& c = GetParam();
    FtpClient client;
    setOption(client, &FtpClientOptions::host, QStringLiteral("old.host"));
    setOption(client, &FtpClientOptions::port, 2000);
    setOption(client, &FtpClientOptions::user, QStringLiteral("old user"));
    setOption(client, &FtpClientOptions::password, QStringLiteral("old password"));

    // Gives the message of the exception, or "(no failure)" when none was thrown. The user name
    // has spaces around it to show that, unlike the address, it is not trimmed.
    const QString failure = failureText([&] {
        applySessionSetup(client, QString::fromUtf8(c.address), QStringLiteral(" new user "), QStringLiteral("pw"));
    });

    // Checked before the branch, because the host is set before the port text is converted:
    // "h:ftp" fails and still leaves "h" as the host.
    EXPECT_EQ(client.options().host, QString::fromUtf8(c.host));
    if (c.port >= 0) {
        EXPECT_EQ(failure, QStringLiteral("(no failure)"));
        EXPECT_EQ(client.options().port, c.port);
        EXPECT_EQ(client.options().user, QStringLiteral(" new user "));
        EXPECT_EQ(client.options().password, QStringLiteral("pw"));
    } else {
        EXPECT_EQ(failure, QString::fromUtf8(c.failure));
        EXPECT_EQ(client.options().port, 2000);
        EXPECT_EQ(client.options().user, QStringLiteral("old user"));
        EXPECT_EQ(client.options().password, QStringLiteral("old password"));
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, SessionSetupAddress,
    testing::Values(AddressCase { "192.168.1.10", "192.168.1.10", 21, nullptr },
        AddressCase { " \t ftp.example.org \r\n", "ftp.example.org", 21, nullptr },
        AddressCase { "ftp.example.org:2121", "ftp.example.org", 2121, nullptr },
        AddressCase { "ftp.example.org: 2121", "ftp.example.org", 2121, nullptr },
        AddressCase { "ftp.example.org :2121", "ftp.example.org ", 2121, nullptr },
        AddressCase { "ftp.example.org:2121 \t", "ftp.example.org", 2121, nullptr },
        AddressCase { "ftp.example.org:$15", "ftp.example.org", 21, nullptr }, AddressCase { ":$15", "", 21, nullptr },
        AddressCase { "h:70000", "h", 4464, nullptr }, AddressCase { "h:-1", "h", 65535, nullptr },
        AddressCase { "h:0", "h", 0, nullptr }, AddressCase { "", "", 21, nullptr },
        AddressCase { "\x01\x1f", "", 21, nullptr }, AddressCase { "h:", "h", -1, "'' is not a valid integer value" },
        AddressCase { "h:21:22", "h", -1, "'21:22' is not a valid integer value" },
        AddressCase { "h:21x", "h", -1, "'21x' is not a valid integer value" },
        AddressCase { "h:\t21", "h", -1, "'\t21' is not a valid integer value" },
        AddressCase { "h:ftp", "h", -1, "'ftp' is not a valid integer value" },
        AddressCase { "ftp://h", "h", 21, nullptr }, AddressCase { " FTP://h:2121/ ", "h", 2121, nullptr },
        AddressCase { "ftpes://h", "h", 21, nullptr }, AddressCase { "FtpEs://h:990", "h", 990, nullptr },
        AddressCase { "ftps://h", "h", 990, nullptr }, AddressCase { "ftps://h/", "h", 990, nullptr },
        AddressCase { "ftps://h:21", "h", 21, nullptr }, AddressCase { "ftps://", "", 990, nullptr },
        AddressCase { "ftps://h:", "h", -1, "'' is not a valid integer value" },
        AddressCase { "ftps://h/x", "h/x", 990, nullptr },
        AddressCase { "sftp://h", "sftp", -1, "'//h' is not a valid integer value" },
        AddressCase { "ftp:/h", "ftp", -1, "'/h' is not a valid integer value" },
        // IPv6: in brackets with or without a port, after any scheme, or bare when it cannot be host:port.
        AddressCase { "[::1]", "::1", 21, nullptr }, AddressCase { " [::1]:2121 ", "::1", 2121, nullptr },
        AddressCase { "ftp://[2001:db8::10]:21/", "2001:db8::10", 21, nullptr },
        AddressCase { "FTPES://[::1]:990", "::1", 990, nullptr }, AddressCase { "ftps://[::1]", "::1", 990, nullptr },
        AddressCase { "ftps://[::1]/", "::1", 990, nullptr },
        AddressCase { "2001:db8::10", "2001:db8::10", 21, nullptr }, AddressCase { "ftp://::1", "::1", 21, nullptr },
        AddressCase { "[::ffff:127.0.0.1]:21", "::ffff:127.0.0.1", 21, nullptr },
        AddressCase { "[::1]:", "::1", -1, "'' is not a valid integer value" },
        AddressCase { "[::1]x", "::1", -1, "'x' is not a valid integer value" },
        AddressCase { "[::1]:21x", "::1", -1, "'21x' is not a valid integer value" },
        // A bracket left open, or around no IPv6 literal, stays in the host, which then names nothing.
        AddressCase { "[::1", "[::1", 21, nullptr }, AddressCase { "[zz]", "[zz]", 21, nullptr },
        AddressCase { "[127.0.0.1]:21", "[127.0.0.1]", 21, nullptr },
        AddressCase { "::1:99999", "", -1, "':1:99999' is not a valid integer value" },
        AddressCase { "h::1", "h", -1, "':1' is not a valid integer value" }));

using Scheme = ServerAddress::Scheme;

// Without a key the scheme alone decides. Key 0 turns encryption off for every scheme tried here,
// while 1 and 2 choose between offered and required, except that ftps stays implicit with both.
TEST(SessionSetup, schemeAndModeKeyChooseTheEncryption)
{
    struct Case {
        Scheme scheme;
        // Empty means the key is not set, which differs from 0: Ftpes gives Required without a key
        // but Never with 0.
        std::optional<int> key;
        FtpTlsMode mode;
    };
    const Case cases[] = {
        { Scheme::None, std::nullopt, FtpTlsMode::WhenOffered },
        { Scheme::Ftp, std::nullopt, FtpTlsMode::WhenOffered },
        { Scheme::Ftpes, std::nullopt, FtpTlsMode::Required },
        { Scheme::Ftps, std::nullopt, FtpTlsMode::Implicit },
        { Scheme::None, 0, FtpTlsMode::Never },
        { Scheme::Ftpes, 0, FtpTlsMode::Never },
        { Scheme::Ftps, 0, FtpTlsMode::Never },
        { Scheme::Ftp, 1, FtpTlsMode::WhenOffered },
        { Scheme::Ftpes, 1, FtpTlsMode::WhenOffered },
        { Scheme::Ftps, 1, FtpTlsMode::Implicit },
        { Scheme::None, 2, FtpTlsMode::Required },
        { Scheme::Ftps, 2, FtpTlsMode::Implicit },
    };
    // The message prints the scheme as a number and an absent key as -1, a value no case uses, so
    // a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(tlsModeFor(c.scheme, c.key), c.mode) << int(c.scheme) << " " << c.key.value_or(-1);
    // The scheme is recognised in any mix of cases and removed from the host. The port stays text
    // at this stage; its conversion, which can fail, comes later.
    EXPECT_EQ(splitServerAddress(QStringLiteral("fTpS://h:1")), (ServerAddress { "h", "1", Scheme::Ftps }));
    EXPECT_EQ(splitServerAddress(QStringLiteral("h:1")), (ServerAddress { "h", "1", Scheme::None }));
}

// One client goes through three setups in turn, so the order of the calls matters: each check
// relies on what the setup before it left behind.
TEST(SessionSetup, tlsSettingsReachTheClientAfterThePortAndStayOldWhenThePortFails)
{
    FtpClient client;
    // No mode key is given, so Required can only come from the ftpes scheme.
    applySessionSetup(client, QStringLiteral("ftpes://h"), {}, {}, TlsSettings { std::nullopt, QStringLiteral("AB") });
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(client.options().trustedFingerprint, QStringLiteral("AB"));
    // The port text "x" fails. Had the TLS settings been applied before the port, key 0 would have
    // made the mode Never and the empty fingerprint would have replaced "AB".
    EXPECT_THROW(applySessionSetup(client, QStringLiteral("ftps://h:x"), {}, {}, TlsSettings { 0, {} }), ConvertError);
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(client.options().trustedFingerprint, QStringLiteral("AB"));
    // A setup without TLS settings resets both options and does not keep the old ones, so a
    // fingerprint from an earlier run does not carry over to the next server.
    applySessionSetup(client, QStringLiteral("h"), {}, {});
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::WhenOffered);
    EXPECT_TRUE(client.options().trustedFingerprint.isEmpty());
}

// The address table compares only messages; this fixes the type, which callers need to catch a bad
// port apart from other failures.
TEST(SessionSetup, conversionFailureIsAConvertError)
{
    FtpClient client;
    // A colon with nothing after it counts as an empty port text and fails, whereas "h" without a
    // colon gets the default port.
    EXPECT_THROW(applySessionSetup(client, QStringLiteral("h:"), {}, {}), ConvertError);
}
} // namespace
