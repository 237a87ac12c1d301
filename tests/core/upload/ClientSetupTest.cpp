// How a front end's settings and events reach the client: the options each purpose takes, the one place a trusted
// certificate is stored, and the engine keeping its work events under the front end's.
#include "upload/ClientSetup.h"
#include "FailureText.h"
#include "TestCertificate.h"
#include "upload/TrustedCertificate.h"
#include "upload/UploadEngine.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
// Runs settings, a trusted certificate and event handlers through the code that hands them to the
// client, and checks what arrives. The option cases start from a client with known values, apply
// one set of settings and compare the result. The certificate tests share a temporary folder and
// read back through new stores what an earlier one wrote. The event test builds the engine on the
// client first and connects the front end's handlers second, because it checks that the second
// step leaves the first one's handler in place.
struct OptionsCase {
    const char* name;
    const char* address;
    // Empty stands for settings that hold no mode, which is a different case from a stored 0: with
    // a certificate expected, empty ends as Required and 0 stays Never.
    std::optional<int> modeKey;
    SessionPurpose purpose;
    bool encryptionExpected;
    bool passive; // what the client has afterwards: it had true, the settings say false
    FtpTlsMode tlsMode;
};

class SessionOptions : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(SessionOptions, purposeDecidesPassiveAndANamedCertificateRequiresWhatWouldOnlyBeOffered)
{
    const OptionsCase& c = GetParam();
    FtpClientOptions options;
    // Opposite to the false in the settings below, so the value left afterwards shows whether the
    // setting was taken or skipped.
    options.passive = true;
    options.readTimeoutMs = 1234;
    SessionSettings settings;
    settings.fields.ipFtp = QString::fromUtf8(c.address);
    settings.fields.passiv = false;
    settings.tls.mode = c.modeKey;
    settings.purpose = c.purpose;
    settings.encryptionExpected = c.encryptionExpected;

    applySessionSettings(options, settings);

    EXPECT_EQ(options.passive, c.passive);
    EXPECT_EQ(options.tlsMode, c.tlsMode);
    // Not a setting: the time-out a caller chose stays.
    EXPECT_EQ(options.readTimeoutMs, 1234);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionOptions,
    testing::Values(
        OptionsCase { "uploadTakesPassive", "h", {}, SessionPurpose::Upload, false, false, FtpTlsMode::WhenOffered },
        OptionsCase { "testLeavesPassive", "h", {}, SessionPurpose::Test, false, true, FtpTlsMode::WhenOffered },
        OptionsCase { "namedCertificateRequires", "h", {}, SessionPurpose::Test, true, true, FtpTlsMode::Required },
        OptionsCase {
            "namedCertificateRequiresOverKey1", "h", 1, SessionPurpose::Upload, true, false, FtpTlsMode::Required },
        OptionsCase { "namedCertificateKeepsNever", "h", 0, SessionPurpose::Upload, true, false, FtpTlsMode::Never },
        OptionsCase { "namedCertificateKeepsImplicit", "ftps://h", {}, SessionPurpose::Upload, true, false,
            FtpTlsMode::Implicit }),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

class TrustedCertificateTest : public testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("data.ini")); }
    // Every call builds a new store on the same path, so a check after a write does not lean on
    // the object that wrote.
    SettingsStore store() const { return SettingsStore(path(), QStringLiteral("qmvtzrdkpal")); }

    QTemporaryDir m_dir;
    const TestCertificate m_certificate;
    // Built from m_certificate, so it must stay declared after it: members are initialised in
    // order of declaration.
    const ServerCertificate m_server = ServerCertificate::fromDer(m_certificate.der());
};

TEST_F(TrustedCertificateTest, storesTheFingerprintAsTlsCertAndKeepsEveryOtherKey)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[FTP]\r\nIPftp=ftpes://127.0.0.1\r\nTlsMode=2\r\n");
    // Closing flushes the buffered bytes, so the store finds the whole file.
    file.close();

    EXPECT_EQ(storeTrustedCertificate(store(), m_server), std::nullopt);

    EXPECT_EQ(store().loadTls(), (TlsSettings { 2, m_certificate.fingerprint() }));
    EXPECT_EQ(store().load().ipFtp, QStringLiteral("ftpes://127.0.0.1"));
}

TEST_F(TrustedCertificateTest, aStoreThatCannotBeWrittenGivesItsTextAndThrowsNothing)
{
    // A directory in the file's place cannot be opened for writing, whatever rights the test runs
    // with.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("data.ini")));
    std::optional<QString> failure;
    // The text must come back as the return value; an exception would replace "(no failure)" here.
    EXPECT_EQ(
        failureText([&] { failure = storeTrustedCertificate(store(), m_server); }), QStringLiteral("(no failure)"));
    EXPECT_EQ(failure, QStringLiteral("Unable to write to ") + path());
}

TEST(ClientSetupEvents, frontEndEventsLeaveTheEngineItsWorkEvents)
{
    FtpClient client;
    UploadEngine engine(client);
    qint64 progress = -1;
    engine.setOnProgress([&](qint64 sent) { progress = sent; });
    int idles = 0;
    SessionEvents events;
    events.idle = [&] { ++idles; };
    // These events carry an idle handler and no work handler, so the engine's own would be lost if
    // the whole set were simply assigned.
    ClientSetup::connectEvents(client, std::move(events));

    // ASSERT ends the test here if the handler is gone, before the next line calls it.
    ASSERT_TRUE(client.events().work);
    client.events().work(42);
    EXPECT_EQ(progress, 42);
    ASSERT_TRUE(client.events().idle);
    client.events().idle();
    EXPECT_EQ(idles, 1);
    // Nobody answers the question: a certificate nothing else vouches for is refused.
    EXPECT_FALSE(client.events().certificateQuestion);
}
} // namespace
