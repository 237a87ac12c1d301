#include "ClientSetting.h"
#include "FailureText.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "TestData.h"
#include "ftp/FtpClient.h"
#include "ftp/transport/FileSender.h"
#include "ftp/transport/ZeroCopySend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Each way of sending a file, against a real server: the zero-copy path the client takes by default, and the read
// and write path it falls back to (and takes for connections that encrypt).
class FtpClientSendMethodTest : public testing::TestWithParam<FileSender::Method>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        if (GetParam() == FileSender::Method::ZeroCopy && !zeroCopyAvailable())
            GTEST_SKIP() << "this system has no zero-copy sending";
        m_server.aim(m_client);
        setOption(m_client, &FtpClientOptions::zeroCopy, GetParam() == FileSender::Method::ZeroCopy);
        setOption(m_client, &FtpClientOptions::passive, true);
        setOption(m_client, &FtpClientOptions::readTimeoutMs, 15000);
        m_client.connect();
    }
    void TearDown() override { m_client.disconnect(); }

    PyFtpServer m_server;
    QTemporaryDir m_local;
    FtpClient m_client;
};

// A send may carry part of a block (a full connection, a short write); progress still moves block by block, so the
// window's bar takes the same positions either way.
TEST_P(FtpClientSendMethodTest, fileArrivesByteForByteWithProgressOncePerBlock)
{
    const QByteArray content = randomBytes(5 * qsizetype(FtpClient::BlockSize) + 3);
    std::vector<qint64> counts;
    setEvent(m_client, &FtpClientEvents::work, [&](qint64 count) { counts.push_back(count); });

    EXPECT_EQ(
        m_client.store(writeTestFile(m_local.path(), QStringLiteral("big.zip"), content), "big.zip"), content.size());

    EXPECT_EQ(m_client.lastSendMethod(), GetParam());
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("big.zip")) == content);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), content.size());
    const qint64 block = qint64(FtpClient::BlockSize);
    EXPECT_EQ(counts, (std::vector<qint64> { block, 2 * block, 3 * block, 4 * block, 5 * block, 5 * block + 3 }));
}

TEST_P(FtpClientSendMethodTest, fileThatGrowsWhileSentIsReportedChanged)
{
    const QString path
        = writeTestFile(m_local.path(), QStringLiteral("grows.zip"), randomBytes(8 * qsizetype(FtpClient::BlockSize)));
    bool grown = false;
    setEvent(m_client, &FtpClientEvents::work, [&](qint64) {
        if (std::exchange(grown, true))
            return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(5000, 'g'));
    });

    EXPECT_EQ(failureText([&] { m_client.store(path, QStringLiteral("grows.zip")); }),
        QStringLiteral("The file \"%1\" changed while it was being sent.").arg(QDir::toNativeSeparators(path)));
    EXPECT_EQ(m_client.lastSendMethod(), GetParam());
    EXPECT_TRUE(m_client.connected());
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpClientSendMethodTest,
    testing::Values(FileSender::Method::ZeroCopy, FileSender::Method::ReadWrite),
    [](const testing::TestParamInfo<FileSender::Method>& info) {
        return info.param == FileSender::Method::ZeroCopy ? "ZeroCopy" : "ReadWrite";
    });
} // namespace
