/*
 * Runs the FTP client against a server that follows a script, and checks the failure text, the
 * commands sent and whether the session survives. The script works through the Session: it expects
 * commands in a fixed order, replies, and throws when the client does something else. Meanwhile
 * the test body drives the client through connect, store and disconnect. It then calls finish(),
 * which must give an empty text, and only afterwards looks at the data and commands the script
 * collected. Scenarios that differ only in the server's answers share one parameterised test and a
 * table of cases.
 */
#include "ClientSetting.h"
#include "FailureText.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "ftp/FtpClient.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "upload/RunTexts.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

namespace
{
// A client against a server that plays what real servers rarely do.
class FtpClientMisbehaviourTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test writes into a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(m_local.isValid()); }

    // Tests that have to run into the timeout pass 300 or 500 ms; the others keep 3 seconds, so a
    // slow machine does not fail them.
    void aimAt(const ScriptedFtpServer& server, int readTimeoutMs = 3000) { server.aim(m_client, readTimeoutMs); }

    // The script has to see the session through to QUIT, since any failure on the way leaves this
    // method as an exception.
    void storeAndQuit(const QByteArray& content)
    {
        const QString path = writeTestFile(m_local.path(), QStringLiteral("upload.dat"), content);
        m_client.connect();
        m_client.store(path, QStringLiteral("upload.dat"));
        m_client.disconnect();
    }

    // Connects and stores a file bigger than the socket buffers; returns the failure.
    QString failureOfBigUpload()
    {
        // Stands outside failureText, so a failed log-in ends the test with its exception and is
        // not returned as the upload's failure.
        m_client.connect();
        const QString path = localFile(32 * 1024 * 1024);
        return failureText([&] { m_client.store(path, QStringLiteral("upload.dat")); });
    }

    QString localFile(qsizetype size)
    {
        return writeTestFile(m_local.path(), QStringLiteral("upload.dat"), randomBytes(size));
    }

    QTemporaryDir m_local;
    FtpClient m_client;
};

TEST_F(FtpClientMisbehaviourTest, multiLineRepliesAreReadWholeAndCommandsGoOutVerbatim)
{
    ScriptedFtpServer server([](Session& s) {
        // Only a line with the code and a blank ends a multi-line reply. The second line has no
        // code and the third has a hyphen, so a client that stopped at either would take the rest
        // for the answer to AUTH.
        s.control().send("220-Welcome\r\n to the scripted\r\n220-server\r\n220 ready\r\n");
        s.refuseAuth("500-AUTH not understood\r\n500 here.");
        s.expect("USER ");
        s.reply("331-Password\r\n331 required.");
        s.expect("PASS ");
        s.reply("230 Logged in.");
        s.expect("TYPE I");
        s.reply("200 Type set to I.");
        s.expect("CWD ");
        s.control().send("550-No such directory\r\n it is gone\r\n550 Failed.\r\n");
        s.expect("CWD ");
        s.reply("250 Okay.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    // The trailing blank must reach the server; the command list below expects "USER user " with
    // it.
    setOption(m_client, &FtpClientOptions::user, QStringLiteral("user "));
    m_client.connect();
    try {
        m_client.changeDir(QStringLiteral("pub dir"));
        FAIL() << "changed into a refused directory";
    } catch (const FtpReplyError& e) {
        EXPECT_EQ(e.code(), 550);
        // The code and its separator are cut from the lines that carry them, while the middle line
        // has no code and keeps its leading blank.
        EXPECT_EQ(e.message(), QStringLiteral("No such directory\n it is gone\nFailed."));
    }
    EXPECT_TRUE(m_client.connected());
    // An empty folder name is still sent, as "CWD " with nothing after the blank.
    m_client.changeDir(QString());
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    // expect() was given only the beginnings of most commands, so this is where their full text is
    // checked.
    EXPECT_EQ(server.commands(),
        (std::vector<std::string> {
            "AUTH TLS", "USER user ", "PASS Secret-42", "TYPE I", "CWD pub dir", "CWD ", "QUIT" }));
}

// A folder given to connect() has its CWD sent with TYPE I: the script reads both before it answers either. Its
// refusal is changeDir's (the reply's code and text, the session open); a refused TYPE I ends the session.
struct FolderCase {
    const char* name;
    const char* typeAnswer;
    const char* cwdAnswer;
    int failureCode; // 0: connected and in the folder
    // Whether the session outlives connect(). It also selects the script's ending: QUIT is
    // expected when true, a close by the client when false.
    bool open;
};

class FolderWithLogIn : public FtpClientMisbehaviourTest, public testing::WithParamInterface<FolderCase>
{
};

TEST_P(FolderWithLogIn, cwdTravelsWithTypeI)
{
    const FolderCase& c = GetParam();
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.refuseAuth();
        s.expect("USER ");
        s.reply("331 Password required.");
        s.expect("PASS ");
        s.reply("230 Logged in.");
        s.expect("TYPE I");
        s.expect("CWD pub dir");
        s.reply(c.typeAnswer);
        // Sent even after a refused TYPE I. In typeRefused the 250 for CWD must not hide the 504,
        // which is the code the test expects.
        s.reply(c.cwdAnswer);
        if (c.open) {
            s.expect("QUIT");
            s.reply("221 Bye.");
        } else if (!s.control().waitForPeerClose(5s)) {
            throw std::runtime_error("the client kept the connection");
        }
    });
    aimAt(server);
    int code = 0;
    try {
        m_client.connect(QStringLiteral("pub dir"));
    } catch (const FtpReplyError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, c.failureCode);
    EXPECT_EQ(m_client.connected(), c.open);
    // In typeRefused the client is already disconnected, so this call must do no harm on a closed
    // session.
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderWithLogIn,
    testing::Values(FolderCase { "changed", "200 Type set to I.", "250 Okay.", 0, true },
        FolderCase { "folderRefused", "200 Type set to I.", "550 No such directory.", 550, true },
        FolderCase { "typeRefused", "504 Type not implemented.", "250 Okay.", 504, false }),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientMisbehaviourTest, refusingGreetingIsAReplyFailureAndClosesTheConnection)
{
    ScriptedFtpServer server([](Session& s) {
        s.reply("421 Too many connections.");
        if (!s.control().waitForPeerClose(5s))
            throw std::runtime_error("the client kept the connection");
    });
    aimAt(server);
    try {
        m_client.connect();
        FAIL() << "connected despite 421";
    } catch (const FtpReplyError& e) {
        EXPECT_EQ(e.code(), 421);
        // The text shown for a run leaves out the reply code.
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Too many connections."));
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    // After the refusing greeting the client sends nothing at all, not even QUIT.
    EXPECT_TRUE(server.commands().empty());
}

struct GreetingCase {
    const char* name;
    std::string greeting;
    // When true the script closes the connection itself; when false it waits up to 5 seconds for
    // the client to do so, and throws if that does not happen.
    bool closeAfterwards;
    const char* failure;
};

class BrokenGreeting : public FtpClientMisbehaviourTest, public testing::WithParamInterface<GreetingCase>
{
};

TEST_P(BrokenGreeting, failsClearlyWithinTheReadTimeoutAndClosesTheConnection)
{
    const auto& c = GetParam();
    ScriptedFtpServer server([&c](Session& s) {
        s.control().send(c.greeting);
        if (c.closeAfterwards)
            s.closeControl();
        else if (!s.control().waitForPeerClose(5s))
            throw std::runtime_error("the client kept the connection");
    });
    // The unfinished greetings have to run into this timeout. The 3 second bound below leaves room
    // for a slow machine and is still shorter than the script's own wait of 5 seconds.
    aimAt(server, 300);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.connect(); }), QString::fromUtf8(c.failure));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}

// Without a line end even "220 ready" is unfinished: it times out while the connection stays open
// and reports the close when the server hangs up. The last two cases are whole lines, so they fail
// by their content at once and are quoted without the line end.
INSTANTIATE_TEST_SUITE_P(Greetings, BrokenGreeting,
    testing::Values(GreetingCase { "silent", "", false, "Read timed out." },
        GreetingCase { "noLineEnd", "220 ready", false, "Read timed out." },
        GreetingCase { "unfinishedMultiLine", "220-ready\r\n", false, "Read timed out." },
        GreetingCase { "noLineEndThenClose", "220 ready", true, "Connection Closed Gracefully." },
        GreetingCase { "closedAtOnce", "", true, "Connection Closed Gracefully." },
        GreetingCase { "notAReply", "hello there\r\n", false, "The server sent an invalid reply: \"hello there\"" },
        GreetingCase { "badCode", "2x0 ready\r\n", false, "The server sent an invalid reply: \"2x0 ready\"" }),
    [](const testing::TestParamInfo<GreetingCase>& info) { return std::string(info.param.name); });

struct FloodCase {
    const char* name;
    // Sent once; the chunk is then repeated until the offered amount is reached or sending stops.
    std::string start;
    std::string chunk;
    const char* failure;
};

class FloodingGreeting : public FtpClientMisbehaviourTest, public testing::WithParamInterface<FloodCase>
{
};

TEST_P(FloodingGreeting, failsAtTheLimitWithBoundedMemory)
{
    const auto& c = GetParam();
    // 100 MiB, far above both limits named in the expected failures, so a client without a limit
    // would be noticed.
    constexpr std::uint64_t offered = 100ull * 1024 * 1024;
    std::atomic<std::uint64_t> sent { 0 };
    ScriptedFtpServer server([&](Session& s) {
        s.control().send(c.start);
        sent = s.control().sendRepeated(c.chunk, offered);
    });
    aimAt(server);
    const long memoryBefore = SystemCalls::peakMemoryKiB();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.connect(); }), QString::fromUtf8(c.failure));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    // The server can send more than the client reads, because socket buffers take up some of it. A
    // quarter, 25 MiB, leaves room for that.
    EXPECT_LT(sent.load(), offered / 4) << "the client read on after the limit";
    // The figures are in KiB, so the bound is 32 MiB: a client that stored the whole 100 MiB
    // before failing would exceed it.
    EXPECT_LT(SystemCalls::peakMemoryKiB() - memoryBefore, 32 * 1024);
}

// The first flood is made of short, complete lines, so only the limit on the whole reply can stop
// it. The second has no line end: "220 " and one chunk make 4 + 65536 = 65540 bytes, which is
// already over the line limit.
INSTANTIATE_TEST_SUITE_P(Floods, FloodingGreeting,
    testing::Values(FloodCase { "endlessMultiLineReply", "220-Welcome\r\n", "220-and on and on and on and on\r\n",
                        "The server sent a reply longer than 1048576 bytes." },
        FloodCase { "hugeLineWithoutEnd", "220 ", std::string(64 * 1024, 'x'),
            "The server sent a reply line longer than 65536 bytes." }),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientMisbehaviourTest, passiveDataGoesToTheControlPeerWhateverPasvNames)
{
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        // The listener is on 127.0.0.1 only: a connection to the named 127.0.0.2 would be refused.
        auto data = s.acceptPassiveStore("127,0,0,2");
        received = data.readToEnd();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    const QByteArray content = randomBytes(300 * 1024);
    storeAndQuit(content);
    EXPECT_EQ(server.finish(), "");
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300 KiB of random bytes.
    EXPECT_TRUE(received == content.toStdString());
}

TEST_F(FtpClientMisbehaviourTest, activeModeTakesTheDataConnectionOnlyFromTheServer)
{
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        const std::string port = s.expect("PORT 127,0,0,1,");
        auto stranger = s.connectData(port, "127.0.0.2");
        // The answer to PORT is held back until the stranger is gone, so the client has to turn it
        // away while it is still waiting for that answer.
        if (!stranger.waitForPeerClose(5s))
            throw std::runtime_error("the client accepted a data connection from another host");
        s.reply("200 PORT command successful.");
        s.expect("STOR upload.dat");
        // The client must go on listening after it has dropped the stranger, or this second
        // connection, now from the server's own address, would fail.
        auto data = s.connectData(port);
        s.reply("150 Ok to send data.");
        received = data.readToEnd();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::passive, false);
    const QByteArray content = randomBytes(100 * 1024);
    storeAndQuit(content);
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(received == content.toStdString());
}

TEST_F(FtpClientMisbehaviourTest, activeModeGivesUpWhenTheServerNeverConnects)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.expect("PORT ");
        s.reply("200 PORT command successful.");
        s.expect("STOR ");
        s.reply("150 Ok to send data.");
        if (!s.control().waitForPeerClose(5s))
            throw std::runtime_error("the client kept waiting");
    });
    // The client has to give up by this short timeout; the script would wait 5 seconds before it
    // complains.
    aimAt(server, 300);
    setOption(m_client, &FtpClientOptions::passive, false);
    m_client.connect();
    EXPECT_EQ(failureText([&] { m_client.store(localFile(10), QStringLiteral("upload.dat")); }),
        QStringLiteral("The server did not open the data connection in time."));
    // The server has accepted STOR and still owes its final reply, so the session cannot be used
    // for another command.
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}

TEST_F(FtpClientMisbehaviourTest, dataNeverReadTimesOut)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        // The connection is taken but never read. Once the socket buffers are full the client's
        // send stalls, and only its own timeout of 500 ms can end the store.
        auto data = s.acceptPassiveStore();
        if (!s.control().waitForPeerClose(10s))
            throw std::runtime_error("the client kept waiting");
    });
    aimAt(server, 500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOfBigUpload(), QStringLiteral("Write timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}

TEST_F(FtpClientMisbehaviourTest, completionBeforeAllDataIsAFailureAndTheSessionStaysInStep)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        auto data = s.acceptPassiveStore();
        // One byte proves that the transfer has begun; most of the 32 MiB is still unsent when the
        // 226 goes out.
        data.readSome(1);
        s.reply("226 Transfer complete.");
        // The early 226 has to be used up as the answer to STOR. Left unread, it would be taken
        // for the answer to this CWD.
        s.expect("CWD x");
        s.reply("250 Okay.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    EXPECT_EQ(failureOfBigUpload(), QStringLiteral("The server reported the file stored before all of it was sent."));
    // The session must be open before the next command is tried, so this check ends the test when
    // it fails.
    ASSERT_TRUE(m_client.connected());
    m_client.changeDir(QStringLiteral("x"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

struct CutCase {
    const char* name;
    // Called in the middle of the transfer, after some data has been read and while the client
    // still has more to send. It may close either connection.
    std::function<void(Session&, ScriptedFtpServer::Connection&)> cut;
    // Which side notices first depends on timing; either failure is right.
    const char* replyFailure;
    // Only true is checked. With false the test accepts an open or a closed session after the
    // failure.
    bool sessionEnds;
};

class TransferCutShort : public FtpClientMisbehaviourTest, public testing::WithParamInterface<CutCase>
{
};

TEST_P(TransferCutShort, failsAndLeavesNoHalfOpenTransfer)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        auto data = s.acceptPassiveStore();
        data.readSome(64 * 1024);
        GetParam().cut(s, data);
        // The cut may have closed either connection, so each one is waited on only if it is still
        // open.
        if (s.control().isOpen())
            s.control().waitForPeerClose(5s);
        if (data.isOpen())
            data.waitForPeerClose(5s);
    });
    aimAt(server);
    const QString failure = failureOfBigUpload();
    // 10054 is the Winsock number for a connection reset by the peer. The client meets it when its
    // send fails before it has read the server's reply or close.
    EXPECT_TRUE(failure == QString::fromUtf8(GetParam().replyFailure)
        || failure == QStringLiteral("Socket Error # 10054\nConnection reset by peer."))
        << failure.toStdString();
    if (GetParam().sessionEnds) {
        EXPECT_FALSE(m_client.connected());
    }
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Cuts, TransferCutShort,
    testing::Values(CutCase { "dataClosedHalfWay",
                        [](Session& s, ScriptedFtpServer::Connection& data) {
                            data.close();
                            s.reply("426 Connection closed; transfer aborted.");
                        },
                        "Connection closed; transfer aborted.", false },
        CutCase { "controlClosedMidTransfer", [](Session& s, ScriptedFtpServer::Connection&) { s.closeControl(); },
            "Connection Closed Gracefully.", true }),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientMisbehaviourTest, closedPortInEpsvIsRefusedBeforeStoring)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.expect("EPSV");
        s.reply("229 Entering Extended Passive Mode (|||" + std::to_string(ScriptedFtpServer::closedPort()) + "|)");
        // PASV follows, and its port is closed as well.
        s.expect("PASV");
        // Kept in a variable because both halves must come from the same port. Port 50000, for
        // example, is sent as 195,80, since 195 * 256 + 80 = 50000.
        const std::uint16_t port = ScriptedFtpServer::closedPort();
        s.reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF)
            + ").");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    m_client.connect();
    try {
        m_client.store(localFile(10), QStringLiteral("upload.dat"));
        FAIL() << "stored through a closed port";
    } catch (const FtpSocketError& e) {
        // 10061 is the Winsock number for a refused connection.
        EXPECT_EQ(e.number(), 10061);
    }
    // Nothing is pending on the control connection, as both passive commands were answered and
    // STOR was not sent, so the session can go on.
    EXPECT_TRUE(m_client.connected());
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    // rfind with position 0 looks only at the start of the command, so it gives 0 exactly when the
    // command begins with STOR.
    for (const auto& command : server.commands())
        EXPECT_NE(command.rfind("STOR", 0), 0u);
}

// A server that lists EPSV and then fails it, by refusing it or by naming a port nobody listens on: PASV follows in
// the same store, and the session keeps to PASV.
struct EpsvFailureCase {
    const char* name;
    // Gives the one answer to EPSV. It must not leave a usable data port, because the script goes
    // on with PASV.
    std::function<void(Session&)> answerEpsv;
};

class EpsvFailure : public FtpClientMisbehaviourTest, public testing::WithParamInterface<EpsvFailureCase>
{
};

TEST_P(EpsvFailure, pasvFollowsInTheSameStoreAndStaysForTheSession)
{
    const QByteArray first = randomBytes(70000);
    const QByteArray second = randomBytes(1000);
    QByteArray received[2];
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        s.expect("EPSV");
        GetParam().answerEpsv(s);
        // A third host named in 227 is ignored: the data goes to the control connection's peer.
        s.offerPasv("10,1,2,3");
        s.expect("STOR first.dat");
        s.reply("150 Ok to send data.");
        received[0] = QByteArray::fromStdString(s.acceptData().readToEnd());
        s.reply("226 Transfer complete.");
        s.offerPasv();
        s.expect("STOR second.dat");
        s.reply("150 Ok to send data.");
        received[1] = QByteArray::fromStdString(s.acceptData().readToEnd());
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    m_client.connect();
    // store() returns the number of bytes sent, which must be the size of the file.
    EXPECT_EQ(m_client.store(writeTestFile(m_local.path(), QStringLiteral("a"), first), QStringLiteral("first.dat")),
        first.size());
    EXPECT_EQ(m_client.store(writeTestFile(m_local.path(), QStringLiteral("b"), second), QStringLiteral("second.dat")),
        second.size());
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received[0], first);
    EXPECT_EQ(received[1], second);
    const auto commands = server.commands();
    // Two stores but a single EPSV: after its failure the client does not try it again.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "EPSV"), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, EpsvFailure,
    testing::Values(EpsvFailureCase { "refused", [](Session& s) { s.reply("500 EPSV not understood."); } },
        EpsvFailureCase { "closedPort",
            [](Session& s) {
                s.reply(
                    "229 Entering Extended Passive Mode (|||" + std::to_string(ScriptedFtpServer::closedPort()) + "|)");
            } }),
    [](const testing::TestParamInfo<EpsvFailureCase>& info) { return std::string(info.param.name); });

// Once an EPSV of the session has given a data connection, STOR follows EPSV without waiting for its answer (the
// script reads both before it answers either). A later refusal of EPSV still leads to PASV; a port that no longer
// takes the connection ends the session, since the server then waits for it to answer STOR.
struct EpsvTogetherCase {
    const char* name;
    // Runs when EPSV and STOR have both been read and neither is answered, so it must reply in
    // that order. When the store is to succeed, it also puts the received bytes into the array.
    std::function<void(Session&, QByteArray&)> secondStore;
    bool stored;
};

class EpsvTogetherWithStore : public FtpClientMisbehaviourTest, public testing::WithParamInterface<EpsvTogetherCase>
{
};

TEST_P(EpsvTogetherWithStore, secondStoreOfTheSession)
{
    const QByteArray first = randomBytes(70000);
    const QByteArray second = randomBytes(1000);
    QByteArray received[2];
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        s.expect("EPSV");
        // listenData() opens the port while the reply is being put together, so the client can
        // connect as soon as it reads the number.
        s.reply("229 Entering Extended Passive Mode (|||" + std::to_string(s.listenData()) + "|)");
        // In the first store the 229 goes out before STOR is expected, because no EPSV has yet
        // proved itself in this session.
        s.expect("STOR first.dat");
        s.reply("150 Ok to send data.");
        received[0] = QByteArray::fromStdString(s.acceptData().readToEnd());
        s.reply("226 Transfer complete.");
        s.expect("EPSV");
        s.expect("STOR second.dat");
        GetParam().secondStore(s, received[1]);
    });
    aimAt(server);
    m_client.connect();
    EXPECT_EQ(m_client.store(writeTestFile(m_local.path(), QStringLiteral("a"), first), QStringLiteral("first.dat")),
        first.size());
    const QString secondFile = writeTestFile(m_local.path(), QStringLiteral("b"), second);
    if (GetParam().stored) {
        EXPECT_EQ(m_client.store(secondFile, QStringLiteral("second.dat")), second.size());
        m_client.disconnect();
    } else {
        // The type matters: the failure has to be that of the data connection and not of some
        // reply.
        EXPECT_THROW(m_client.store(secondFile, QStringLiteral("second.dat")), FtpSocketError);
        EXPECT_FALSE(m_client.connected());
    }
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received[0], first);
    // When the second store fails, the script never fills the array, so it must still be empty.
    EXPECT_EQ(received[1], GetParam().stored ? second : QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Answers, EpsvTogetherWithStore,
    testing::Values(EpsvTogetherCase { "answered",
                        [](Session& s, QByteArray& received) {
                            s.reply("229 Entering Extended Passive Mode (|||" + std::to_string(s.listenData()) + "|)");
                            s.reply("150 Ok to send data.");
                            received = QByteArray::fromStdString(s.acceptData().readToEnd());
                            s.reply("226 Transfer complete.");
                            s.expect("QUIT");
                            s.reply("221 Bye.");
                        },
                        true },
        EpsvTogetherCase { "refusedThen",
            [](Session& s, QByteArray& received) {
                s.reply("500 EPSV not understood.");
                // The STOR sent along with EPSV gets a refusal of its own. The client has to read
                // both replies before it sends PASV and repeats STOR, or each later reply would be
                // matched to the wrong command.
                s.reply("425 Use PORT or PASV first.");
                s.offerPasv();
                s.expect("STOR second.dat");
                s.reply("150 Ok to send data.");
                received = QByteArray::fromStdString(s.acceptData().readToEnd());
                s.reply("226 Transfer complete.");
                s.expect("QUIT");
                s.reply("221 Bye.");
            },
            true },
        EpsvTogetherCase { "portClosedThen",
            [](Session& s, QByteArray&) {
                // STOR is left unanswered, as a server would do while it waits for the data
                // connection. The script ends here, so no PASV and no QUIT are expected.
                s.reply(
                    "229 Entering Extended Passive Mode (|||" + std::to_string(ScriptedFtpServer::closedPort()) + "|)");
            },
            false }),
    [](const testing::TestParamInfo<EpsvTogetherCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientMisbehaviourTest, refusedStoreKeepsTheSessionAndTheFinalReplyMustBeCompletion)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.offerPassive();
        s.expect("STOR ");
        // The refusal comes in place of the 150, when a data port has already been offered. The
        // client must give up that transfer and still be able to start the next one.
        s.reply("553 Could not create file.");
        s.offerPasv();
        s.expect("STOR ");
        s.reply("150 Ok to send data.");
        s.acceptData().readToEnd();
        // All the data has been taken by now, yet the store must fail: neither the 150 nor a
        // complete transfer counts as success, only the final reply does.
        s.reply("451 Local error in processing.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    m_client.connect();
    const QString path = localFile(1000);
    EXPECT_EQ(failureText([&] { m_client.store(path, QStringLiteral("upload.dat")); }),
        QStringLiteral("Could not create file."));
    EXPECT_EQ(failureText([&] { m_client.store(path, QStringLiteral("upload.dat")); }),
        QStringLiteral("Local error in processing."));
    EXPECT_TRUE(m_client.connected());
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

TEST_F(FtpClientMisbehaviourTest, disconnectWaitsOnlyBrieflyForTheAnswer)
{
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.expect("QUIT");
        // QUIT is read but not answered, so the client has to close on its own.
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    const auto started = std::chrono::steady_clock::now();
    m_client.disconnect();
    // The read timeout set by aimAt is also 3 seconds, so disconnect() must wait for less time
    // than an ordinary reply is given.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s); // the server itself would wait 5 s
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}
} // namespace
