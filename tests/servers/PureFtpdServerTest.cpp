/*
 * Uploads with the program's client to a pure-ftpd started for the test, then reads the file back
 * through the server object to see what really arrived. Each PureCase sets both the server's
 * security and the client's target, so the client uses TLS just when the server requires it. A
 * second fixture shares the set-up for refusals, where the upload has to fail and the file has to
 * be missing.
 */
#include "PureFtpdServer.h"
#include "ClientUpload.h"
#include "FailureText.h"
#include "QtPrinters.h"
#include "TestData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
using Security = PureFtpdServer::Security;

struct PureCase {
    Security security;
    bool passive;
};

// pure-ftpd from Debian, plain and with TLS required, passive and active: what the program's client stores arrives
// byte for byte.
class PureFtpdServerTest : public testing::TestWithParam<PureCase>
{
protected:
    void SetUp() override
    {
        QString reason;
        if (!PureFtpdServer::available(&reason))
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(m_local.isValid());
    }

    QTemporaryDir m_local;
};

TEST_P(PureFtpdServerTest, upload_arrivesByteIdentical)
{
    PureFtpdServer server(GetParam().security);
    // 3145745 bytes, an odd count, so a buffer of any even size ends with a partly filled last
    // block.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    const QString path = writeTestFile(m_local.path(), QStringLiteral("catalog.zip"), content);

    const UploadTarget target = UploadTarget::of(server, GetParam().passive, GetParam().security != Security::Plain);
    EXPECT_EQ(uploadWithClient(target, path, QStringLiteral("catalog.zip")), content.size());
    EXPECT_EQ(server.fileContent(QStringLiteral("catalog.zip")), content);
}

INSTANTIATE_TEST_SUITE_P(Modes, PureFtpdServerTest,
    testing::Values(PureCase { Security::Plain, true }, PureCase { Security::Plain, false },
        PureCase { Security::TlsRequired, true }, PureCase { Security::TlsRequired, false }),
    [](const testing::TestParamInfo<PureCase>& info) {
        return std::string(info.param.security == Security::Plain ? "plain" : "tls")
            + (info.param.passive ? "_passive" : "_active");
    });

// A fixture for TEST_F, where GetParam has no value to give; the inherited SetUp does not call it.
class PureFtpdServerRules : public PureFtpdServerTest
{
};

// The server's own rules hold: a plain log-in where TLS is required and a store into the read-only folder are
// refused, and nothing is left behind.
TEST_F(PureFtpdServerRules, refusesPlainLogInWhenTlsRequired_andStoresOutsideTheUsersRights)
{
    PureFtpdServer tls(Security::TlsRequired);
    const QString path = writeTestFile(m_local.path(), QStringLiteral("a.txt"), "abc");
    // With the tls argument left out the target carries no fingerprint, so the client logs in
    // without TLS.
    EXPECT_NE(failureText([&] { uploadWithClient(UploadTarget::of(tls, true), path, QStringLiteral("a.txt")); }),
        QStringLiteral("(no failure)"));
    EXPECT_TRUE(tls.fileContent(QStringLiteral("a.txt")).isEmpty());

    PureFtpdServer plain(Security::Plain);
    const QString denied = tls.readOnlyDir() + QStringLiteral("/a.txt");
    EXPECT_NE(failureText([&] { uploadWithClient(UploadTarget::of(plain, true), path, denied); }),
        QStringLiteral("(no failure)"));
    EXPECT_TRUE(plain.fileContent(denied).isEmpty());
}
} // namespace
