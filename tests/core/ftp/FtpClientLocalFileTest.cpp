#include "ClientSetting.h"
#include "FailureText.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "ftp/FtpClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
// What happens to the local file: before the store starts, or at the first work event while it is being sent.
struct LocalFileCase {
    const char* name;
    std::function<void(const QString& path)> beforeStore;
    std::function<void(const QString& path)> whileSending;
    const char* failure; // %1 stands for the local path; empty: the store succeeds
    bool storedWhole; // the server holds the file as it was when the store began
};

class LocalFileFault : public testing::TestWithParam<LocalFileCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        m_server.aim(m_client);
        setOption(m_client, &FtpClientOptions::passive, true);
        setOption(m_client, &FtpClientOptions::readTimeoutMs, 15000);
    }

    PyFtpServer m_server;
    QTemporaryDir m_local;
    FtpClient m_client;
};

void replaceBy(const QString& path, const std::function<int(const QByteArray&)>& make)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(make(QFile::encodeName(path)), 0) << path.toStdString();
}

void appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

TEST_P(LocalFileFault, failsClearlyWithoutWaitingAndTheSessionGoesOn)
{
    const LocalFileCase& c = GetParam();
    const QByteArray content = randomBytes(3 * qsizetype(FtpClient::BlockSize) + 17);
    const QString path = writeTestFile(m_local.path(), QStringLiteral("catalog.zip"), content);
    {
        // Stamped well in the past, so a change made right after the open shows in the stamp.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    if (c.beforeStore)
        c.beforeStore(path);
    bool changed = false;
    setEvent(m_client, &FtpClientEvents::work, [&](qint64) {
        if (c.whileSending && !changed) {
            changed = true;
            c.whileSending(path);
        }
    });
    m_client.connect();

    const auto started = std::chrono::steady_clock::now();
    const QString failure = failureText([&] { m_client.store(path, QStringLiteral("catalog.zip")); });

    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(failure,
        *c.failure ? QString::fromUtf8(c.failure).arg(QDir::toNativeSeparators(path)) : QStringLiteral("(no failure)"));
    const QString remote = QDir(m_server.root()).filePath(QStringLiteral("catalog.zip"));
    if (c.storedWhole) {
        EXPECT_TRUE(m_server.fileContent(QStringLiteral("catalog.zip")) == content);
    } else if (!c.whileSending) {
        EXPECT_FALSE(QFile::exists(remote)) << "a store was started";
    }
    // The session is still logged in and in step with the server.
    ASSERT_TRUE(m_client.connected());
    setEvent(m_client, &FtpClientEvents::work, nullptr);
    const QString next = writeTestFile(m_local.path(), QStringLiteral("next.zip"), "next");
    m_client.store(next, QStringLiteral("next.zip"));
    EXPECT_EQ(m_server.fileContent(QStringLiteral("next.zip")), QByteArray("next"));
    m_client.disconnect();
}

const char* const notAFile = "Cannot open file \"%1\". It is not a regular file.";
const char* const changedWhileSent = "The file \"%1\" changed while it was being sent.";

INSTANTIATE_TEST_SUITE_P(Faults, LocalFileFault,
    testing::Values(
        // A pipe without a writer would block the open for ever; a device behind a link would send without end.
        LocalFileCase {
            "pipe", [](const QString& p) { replaceBy(p, SystemCalls::makeFifo); }, nullptr, notAFile, false },
        LocalFileCase {
            "folder", [](const QString& p) { replaceBy(p, SystemCalls::makeDirectory); }, nullptr, notAFile, false },
        LocalFileCase { "linkToEndlessDevice",
            [](const QString& p) {
                replaceBy(p, [](const QByteArray& n) { return SystemCalls::makeSymlink("/dev/zero", n); });
            },
            nullptr, notAFile, false },
        LocalFileCase {
            "shrinksWhileSent", nullptr, [](const QString& p) { QFile::resize(p, 100); }, changedWhileSent, false },
        LocalFileCase { "growsWhileSent", nullptr, [](const QString& p) { appendTo(p, QByteArray(5000, 'g')); },
            changedWhileSent, false },
        LocalFileCase { "rewrittenInPlaceWhileSent", nullptr,
            [](const QString& p) {
                QFile file(p);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.seek(file.size() - 10);
                file.write("0123456789");
            },
            changedWhileSent, false },
        // The open file stays readable to its end: the server gets the whole file as it was.
        LocalFileCase { "deletedWhileSent", nullptr, [](const QString& p) { QFile::remove(p); }, "", true }),
    [](const testing::TestParamInfo<LocalFileCase>& info) { return std::string(info.param.name); });
} // namespace
