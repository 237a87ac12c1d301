/*
 * Takes the client through whole sessions against a local server, in passive and active mode, and
 * judges uploads by the files that land in the server's folder. The fixture aims the client but
 * leaves connecting to the tests, so that options can be changed or open handles counted first.
 * After a refusal the tests usually run another command in the same session, which would fail if
 * client and server had lost step. A second group calls back into the client, or throws, from its
 * own work events. The last tests use a bare client to cover connecting and calls that have no
 * session.
 */
#include "ftp/FtpClient.h"
#include "ClientSetting.h"
#include "FailureText.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "upload/RunTexts.h"

#include "QtPrinters.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Equal bytes; on a difference it names the sizes and the first differing offset instead of dumping megabytes.
testing::AssertionResult sameBytes(const QByteArray& actual, const QByteArray& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    qsizetype at = 0;
    // Stops at the end of the shorter array too, so when one is a beginning of the other the
    // offset is the shorter length: "ab" against "abc" gives 2.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at offset " << at;
}

// A client set up for the local pyftpdlib server, in passive or active mode by the test parameter.
class FtpClientTest : public testing::TestWithParam<bool>
{
protected:
    // Does not connect. The wrong-password test depends on this, since it changes the login and
    // counts handles before the first connection.
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        m_server.aim(m_client);
        setOption(m_client, &FtpClientOptions::passive, GetParam());
        setOption(m_client, &FtpClientOptions::readTimeoutMs, 15000);
    }

    QString localFile(const QString& name, const QByteArray& content)
    {
        return writeTestFile(m_local.path(), name, content);
    }

    // Members are destroyed in reverse order, so the client goes first, while the server and the
    // local files still exist.
    PyFtpServer m_server;
    QTemporaryDir m_local;
    FtpClient m_client;
};

TEST_P(FtpClientTest, uploadsArriveByteForByteWithWorkEventsEndingAtTheSize)
{
    struct Upload {
        const char* name;
        QByteArray content;
    };
    // The contents would suffer from a transfer in text mode: 0x1A ends a text file for some
    // programs, and the second file mixes CRLF, lone LF and lone CR, which a line-end conversion
    // would change. The random one is 3145745 bytes, so it does not end on a round size. The
    // explicit length 1 makes the byte array independent of the terminating zero.
    const Upload uploads[] = {
        { "empty.dat", QByteArray() },
        { "one.dat", QByteArray("\x1a", 1) },
        { "crlf.txt", QByteArray("first line\r\nsecond\r\n\r\nlone lf\nlone cr\rend\r\n") },
        { "random.zip", randomBytes(3 * 1024 * 1024 + 17) },
    };

    m_client.connect();
    ASSERT_TRUE(m_client.connected());
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.name);
        // Fresh counters for each file; the handlers set below replace those of the previous
        // round, which point at counters that are gone.
        int begins = 0;
        qint64 announced = -1;
        std::vector<qint64> counts;
        setEvent(m_client, &FtpClientEvents::workBegin, [&](qint64 size) {
            ++begins;
            announced = size;
        });
        setEvent(m_client, &FtpClientEvents::work, [&](qint64 count) { counts.push_back(count); });

        m_client.store(localFile(upload.name, upload.content), QString::fromLatin1(upload.name));

        EXPECT_TRUE(sameBytes(m_server.fileContent(QString::fromLatin1(upload.name)), upload.content));
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(announced, upload.content.size());
        // An empty file is still announced once, with size 0, but no work event follows. A
        // progress display must not wait for one to know that the store ended.
        if (upload.content.isEmpty()) {
            EXPECT_TRUE(counts.empty());
        } else {
            ASSERT_FALSE(counts.empty());
            // Sorted allows equal neighbours, so a count may repeat but never go back. The last
            // one must be the exact size.
            EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
            EXPECT_GT(counts.front(), 0);
            EXPECT_EQ(counts.back(), upload.content.size());
        }
    }
    m_client.disconnect();
}

// The second file is shorter on purpose: if the server kept the old content beyond the new end,
// 4998 of the 5000 letters would remain after "bb".
TEST_P(FtpClientTest, secondUploadOfTheSameNameReplacesTheFile)
{
    m_client.connect();
    m_client.store(localFile("long.txt", QByteArray(5000, 'a')), QStringLiteral("catalog.txt"));
    m_client.store(localFile("short.txt", QByteArray("bb")), QStringLiteral("catalog.txt"));
    EXPECT_EQ(m_server.fileContent(QStringLiteral("catalog.txt")), QByteArray("bb"));
}

// Two refusals at different stages, a CWD to a missing folder and a STOR into a read-only one.
// Both must arrive as FtpReplyError with the server's code, and neither may close the session.
TEST_P(FtpClientTest, refusalsAre550AndLeaveTheSessionUsable)
{
    m_client.connect();
    try {
        m_client.changeDir(QStringLiteral("no-such-folder"));
        FAIL() << "changed into a missing folder";
    } catch (const FtpReplyError& e) {
        EXPECT_EQ(e.code(), 550);
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Удаленный каталог не существует."));
    }
    ASSERT_TRUE(m_client.connected());

    // This change must succeed; only the store after it is refused. The local file is valid, so
    // the failure can come from the server alone.
    m_client.changeDir(m_server.readOnlyDir());
    const QString path = localFile("refused.txt", "x");
    try {
        m_client.store(path, QStringLiteral("refused.txt"));
        FAIL() << "stored into a read-only folder";
    } catch (const FtpReplyError& e) {
        EXPECT_EQ(e.code(), 550);
    }
    EXPECT_FALSE(QFile::exists(QDir(m_server.root()).filePath(QStringLiteral("readonly/refused.txt"))));

    // Still in step with the server: the next commands work.
    m_client.changeDir(QStringLiteral("/"));
    m_client.store(path, QStringLiteral("accepted.txt"));
    EXPECT_EQ(m_server.fileContent(QStringLiteral("accepted.txt")), QByteArray("x"));
}

TEST_P(FtpClientTest, wrongPasswordIs530AndNeitherLeavesAConnectionNorShowsThePassword)
{
    setOption(m_client, &FtpClientOptions::password, QStringLiteral("Wrong-9f3c2a"));
    // Counted before connecting and compared after the failure, so a socket left open by the
    // refused login shows up as a difference.
    const auto before = SystemCalls::openHandles();
    try {
        m_client.connect();
        FAIL() << "logged in with a wrong password";
    } catch (const FtpReplyError& e) {
        EXPECT_EQ(e.code(), 530);
        // The message may quote the server's reply but must not carry the password, as it can end
        // up on screen or in a log.
        EXPECT_FALSE(e.message().contains(QStringLiteral("Wrong-9f3c2a")));
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Неверное Логин или Пароль."));
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(SystemCalls::openHandles(), before);
}

TEST_P(FtpClientTest, disconnectClosesEverythingAndAllowsANewSession)
{
    // The baseline is taken before the first connect. Both sessions, one with a transfer and one
    // without, have to come back to this number.
    const auto before = SystemCalls::openHandles();
    m_client.connect();
    m_client.store(localFile("a.txt", "abc"), QStringLiteral("a.txt"));
    m_client.disconnect();
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(SystemCalls::openHandles(), before);
    // Disconnecting twice must do nothing the second time: no exception, and the client can still
    // connect afterwards.
    m_client.disconnect();

    m_client.connect();
    m_client.changeDir(m_server.readOnlyDir());
    m_client.disconnect();
    EXPECT_EQ(SystemCalls::openHandles(), before);
}

TEST_P(FtpClientTest, missingLocalFileFailsBeforeAnythingIsStored)
{
    m_client.connect();
    const QString missing = QDir(m_local.path()).filePath(QStringLiteral("gone.zip"));
    try {
        m_client.store(missing, QStringLiteral("gone.zip"));
        FAIL() << "stored a missing file";
    } catch (const AppError& e) {
        // Only the beginning of the message is fixed: the path in the system's own notation, in
        // quotes. What follows the path is left open.
        EXPECT_TRUE(
            e.message().startsWith(QStringLiteral("Cannot open file \"") + QDir::toNativeSeparators(missing) + u'"'))
            << e.what();
    }
    // A STOR sent before the local file was opened would have left an empty file here. The store
    // after it shows that no half-started transfer is pending.
    EXPECT_FALSE(QFile::exists(QDir(m_server.root()).filePath(QStringLiteral("gone.zip"))));
    m_client.store(localFile("next.txt", "1"), QStringLiteral("next.txt"));
}

// A line break ends an FTP command, so the text behind it would reach the server as a command of
// its own. Each argument carries one with a visible effect, and the checks look for that effect in
// the server's folder.
TEST_P(FtpClientTest, argumentsWithLineBreaksAreRefusedBeforeSending)
{
    m_client.connect();
    const QString path = localFile("a.txt", "abc");
    EXPECT_THROW(m_client.store(path, QStringLiteral("a.txt\r\nDELE x")), AppError);
    EXPECT_THROW(m_client.store(path, QStringLiteral("a.txt\nMKD x")), AppError);
    EXPECT_THROW(m_client.changeDir(QStringLiteral("readonly\r\nRMD readonly")), AppError);
    // A zero character is refused as well. It is built from QChar because a literal would be
    // awkward to write with one at its start.
    EXPECT_THROW(m_client.changeDir(QString(QChar(0)) + QStringLiteral("x")), AppError);
    // RMD would have removed readonly, MKD would have created x, and a STOR with the name cut at
    // the line break would have left a.txt.
    EXPECT_TRUE(QDir(m_server.root()).exists(QStringLiteral("readonly")));
    EXPECT_FALSE(QDir(m_server.root()).exists(QStringLiteral("x")));
    EXPECT_EQ(QDir(m_server.root()).entryList(QDir::Files), QStringList());
    m_client.store(path, QStringLiteral("a.txt"));
    m_client.disconnect();

    // The password is sent while connecting, so the check has to work there too. The true password
    // is part of the text, which lets the handler below verify that the refusal does not repeat
    // it.
    setOption(m_client, &FtpClientOptions::password, m_server.password() + QStringLiteral("\r\nSITE x"));
    try {
        m_client.connect();
        FAIL() << "sent a password with a line break";
    } catch (const AppError& e) {
        EXPECT_FALSE(e.message().contains(m_server.password()));
    }
    EXPECT_FALSE(m_client.connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTest, testing::Values(true, false),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

// Work events run window code; whatever that code does, the client stays sound.
class FtpClientEventTest : public FtpClientTest
{
};

// The changeDir is called while store() is still on the stack. It must be turned down before
// anything is sent, since a second command in mid-transfer would mix up the replies. The handler
// catches the refusal itself; if it escaped, it would end the store as in the next test.
TEST_P(FtpClientEventTest, aNestedOperationIsRefusedAndTheTransferGoesOn)
{
    m_client.connect();
    int refused = 0;
    setEvent(m_client, &FtpClientEvents::work, [&](qint64) {
        try {
            m_client.changeDir(QStringLiteral("readonly"));
        } catch (const AppError&) {
            ++refused;
        }
    });
    const QByteArray content = randomBytes(1024 * 1024);
    m_client.store(localFile("big.dat", content), QStringLiteral("big.dat"));
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(sameBytes(m_server.fileContent(QStringLiteral("big.dat")), content));
}

// The handler's exception has to reach the caller of store() with its own type. The transfer is
// cut off at that point, so the client gives up the session instead of reusing a connection in an
// unknown state.
TEST_P(FtpClientEventTest, aThrowingHandlerEndsTheTransferAndTheSession)
{
    m_client.connect();
    setEvent(m_client, &FtpClientEvents::work, [](qint64) { throw std::runtime_error("window closed"); });
    const QString path = localFile("big.dat", randomBytes(1024 * 1024));
    EXPECT_THROW(m_client.store(path, QStringLiteral("big.dat")), std::runtime_error);
    EXPECT_FALSE(m_client.connected());

    // Without removing the handler the second store would throw again. The new session shows that
    // nothing from the broken one is left behind.
    setEvent(m_client, &FtpClientEvents::work, nullptr);
    m_client.connect();
    m_client.store(path, QStringLiteral("big.dat"));
}

// A disconnect, unlike other operations, is allowed inside an event. The store it interrupts must
// then fail with an AppError and not return as though the file had arrived.
TEST_P(FtpClientEventTest, aNestedDisconnectEndsTheTransfer)
{
    m_client.connect();
    setEvent(m_client, &FtpClientEvents::work, [&](qint64) { m_client.disconnect(); });
    EXPECT_THROW(m_client.store(localFile("big.dat", randomBytes(1024 * 1024)), QStringLiteral("big.dat")), AppError);
    EXPECT_FALSE(m_client.connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientEventTest, testing::Values(true, false),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

// 10061 is the Winsock number for a refused connection. The test expects this number and the
// matching text whatever the system itself reports, and a separate message for the window.
TEST(FtpClientConnect, nothingListeningIsSocketError10061)
{
    FtpClient client;
    setOption(client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
    setOption(client, &FtpClientOptions::port, ScriptedFtpServer::closedPort());
    try {
        client.connect();
        FAIL() << "connected to a closed port";
    } catch (const FtpSocketError& e) {
        EXPECT_EQ(e.number(), 10061);
        EXPECT_EQ(e.message(), QStringLiteral("Socket Error # 10061\nConnection refused."));
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Не удалось подключиться к серверу."));
    }
    EXPECT_FALSE(client.connected());
}

// The two values are checked one at a time: first a port without a host, then a host with port 0.
// Each message names the value that is missing.
TEST(FtpClientConnect, missingHostOrPortIsReportedWithoutConnecting)
{
    FtpClient client;
    setOption(client, &FtpClientOptions::port, 21);
    EXPECT_EQ(failureText([&] { client.connect(); }), QStringLiteral("A Host is required"));
    setOption(client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
    setOption(client, &FtpClientOptions::port, 0);
    EXPECT_EQ(failureText([&] { client.connect(); }), QStringLiteral("A Port is required"));
    EXPECT_FALSE(client.connected());
}

// Commands need a session and throw without one, while disconnect() does not, so cleanup code may
// call it without asking connected() first.
TEST(FtpClientConnect, operationsWithoutASessionFailPlainly)
{
    FtpClient client;
    EXPECT_THROW(client.changeDir(QStringLiteral("x")), AppError);
    EXPECT_THROW(client.store(QStringLiteral("/nonexistent"), QStringLiteral("x")), AppError);
    client.disconnect();
    EXPECT_FALSE(client.connected());
}
} // namespace
