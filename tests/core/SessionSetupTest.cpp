/*
 * Checks how a typed server address, a login and TLS settings become client options, and how a
 * failure becomes the text the user sees. The address rows fill a client with old values, apply a
 * new setup and compare what changed with what stayed. Further tests cover the choice of
 * encryption from scheme and mode key, and the order in which options are stored. The last table
 * throws one exception per row and compares its translated message.
 */
#include "ftp/SessionSetup.h"
#include "ClientSetting.h"
#include "FailureText.h"
#include "base/ConvertError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"
#include "settings/SettingsStore.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{
// The host is compared in both outcomes, while the failure text is read only when port is
// negative, so rows that succeed leave it null.
struct AddressCase {
    const char* address;
    const char* host;
    int port; // -1: the conversion fails
    const char* failure; // the conversion message
};

class SessionSetupAddress : public testing::TestWithParam<AddressCase>
{
};

TEST_P(SessionSetupAddress, setsHostThenPortOrFailsKeepingTheOldPortAndCredentials)
{
    const auto& c = GetParam();
    // The client starts with values that no row expects from a successful conversion, so an option
    // that was left alone can be told from one that was set.
    FtpClient client;
    setOption(client, &FtpClientOptions::host, QStringLiteral("old.host"));
    setOption(client, &FtpClientOptions::port, 2000);
    setOption(client, &FtpClientOptions::user, QStringLiteral("old user"));
    setOption(client, &FtpClientOptions::password, QStringLiteral("old password"));

    // The blanks around the new user name show that it is stored as given, although blanks around
    // the address are trimmed.
    const QString failure = failureText([&] {
        applySessionSetup(client, QString::fromUtf8(c.address), QStringLiteral(" new user "), QStringLiteral("pw"));
    });

    // The host is checked outside the branches because it is replaced even when the port text is
    // refused: "h:21x" leaves host "h" beside the old port 2000 and the old login.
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
        AddressCase { "ftp:/h", "ftp", -1, "'/h' is not a valid integer value" }));

using Scheme = ServerAddress::Scheme;

// Without a key the scheme alone decides. Key 0 turns encryption off even for ftps; keys 1 and 2
// choose WhenOffered and Required, except that ftps stays Implicit because that scheme outranks
// both.
TEST(SessionSetup, schemeAndModeKeyChooseTheEncryption)
{
    struct Case {
        Scheme scheme;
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
    // An absent key is printed as -1, a value no row uses, so a failing row can be recognised from
    // its message.
    for (const Case& c : cases)
        EXPECT_EQ(tlsModeFor(c.scheme, c.key), c.mode) << int(c.scheme) << " " << c.key.value_or(-1);
    // The scheme is recognised in any mix of cases and taken off the host. The port stays text at
    // this stage, since converting it is a later step that can fail by itself.
    EXPECT_EQ(splitServerAddress(QStringLiteral("fTpS://h:1")), (ServerAddress { "h", "1", Scheme::Ftps }));
    EXPECT_EQ(splitServerAddress(QStringLiteral("h:1")), (ServerAddress { "h", "1", Scheme::None }));
}

TEST(SessionSetup, tlsSettingsReachTheClientAfterThePortAndStayOldWhenThePortFails)
{
    FtpClient client;
    // With no mode key, the ftpes scheme alone must give Required; this state and the fingerprint
    // "AB" are the starting point for the failing call that follows.
    applySessionSetup(client, QStringLiteral("ftpes://h"), {}, {}, TlsSettings { std::nullopt, QStringLiteral("AB") });
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(client.options().trustedFingerprint, QStringLiteral("AB"));
    // Had the TLS settings been stored before the port was converted, key 0 would have set the
    // mode to Never and the empty fingerprint would have replaced "AB". Both old values must
    // survive the refused port "x".
    EXPECT_THROW(applySessionSetup(client, QStringLiteral("ftps://h:x"), {}, {}, TlsSettings { 0, {} }), ConvertError);
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(client.options().trustedFingerprint, QStringLiteral("AB"));
    // Leaving out the TLS argument does not mean keeping the previous settings: the mode goes back
    // to WhenOffered and the fingerprint is cleared, so nothing carries over from an earlier
    // server.
    applySessionSetup(client, QStringLiteral("h"), {}, {});
    EXPECT_EQ(client.options().tlsMode, FtpTlsMode::WhenOffered);
    EXPECT_TRUE(client.options().trustedFingerprint.isEmpty());
}

TEST(SessionSetup, conversionFailureIsAConvertError)
{
    FtpClient client;
    // The colon matters here: "h" alone would take the default port, whereas "h:" asks for empty
    // text to be converted, which is refused.
    EXPECT_THROW(applySessionSetup(client, QStringLiteral("h:"), {}, {}), ConvertError);
}

// The callable throws the exception itself, so one table can hold rows of unrelated exception
// types. The name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
struct TranslationCase {
    const char* name;
    std::function<void()> raise;
    const char* expected;
};

class TranslateFtpError : public testing::TestWithParam<TranslationCase>
{
};

TEST_P(TranslateFtpError, appliesTheFirstMatchingRule)
{
    try {
        // A row that throws nothing reaches FAIL, which records the failure and leaves the test.
        // Catching by reference keeps the real type of the exception, which the translation needs
        // to tell replies, socket errors and TLS errors apart.
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(translateFtpError(e), QString::fromUtf8(GetParam().expected));
    }
}

const char* const missingDirectory = "Удаленный каталог не существует.";
const char* const badLogin = "Неверное Логин или Пароль.";
const char* const noConnection = "Не удалось подключиться к серверу.";

// Reply codes 550 and 530 decide before any number inside the reply text, so a 550 that mentions
// 10061 is still a missing directory. Socket codes 10061 and 10054 share one message, while others
// such as 11001 keep their number and text. TLS failures are translated by kind, whatever their
// detail text says. Everything else passes through unchanged.
INSTANTIATE_TEST_SUITE_P(Failures, TranslateFtpError,
    testing::Values(
        TranslationCase { "reply550", [] { throw FtpReplyError(550, QStringLiteral("No such file or directory.")); },
            missingDirectory },
        TranslationCase { "reply550BeforeSocketNumber",
            [] { throw FtpReplyError(550, QStringLiteral("Socket Error # 10061")); }, missingDirectory },
        TranslationCase { "reply530", [] { throw FtpReplyError(530, QStringLiteral("Login incorrect.")); }, badLogin },
        TranslationCase {
            "reply530BeforeSocketNumber", [] { throw FtpReplyError(530, QStringLiteral("# 10054")); }, badLogin },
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
            "Сервер предъявил для передачи данных другой сертификат." }),
    [](const testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });
} // namespace
