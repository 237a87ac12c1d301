/*
 * Checks that a client stays responsive during slow transfers, can be stopped in the middle of
 * one, and reads the answer to SIZE strictly. Each test scripts the server's side of a session,
 * aims the fixture's client at it and compares finish() with an empty text at the end. Idle and
 * work handlers run inside store(), on the path of the transfer itself, so they can record its
 * progress or request the abort. The size cases reuse the same fixture with a table of replies and
 * expected outcomes.
 */
#include "ClientSetting.h"
#include "FailureText.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "ftp/FtpClient.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpReplyError.h"
#include "upload/RunTexts.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

namespace
{
// The client as the window drives it: idle handler, stop request, size query.
class FtpClientStopTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_local.isValid()); }

    void aimAt(const ScriptedFtpServer& server, int readTimeoutMs = 15000) { server.aim(m_client, readTimeoutMs); }

    // Writes under the same name on every call, so a later call in one test replaces the earlier
    // file.
    QString localFile(qsizetype size)
    {
        return writeTestFile(m_local.path(), QStringLiteral("upload.dat"), randomBytes(size));
    }

    QTemporaryDir m_local;
    FtpClient m_client;
};

// The stop must work while the client can neither send nor finish. Expected order: writes stall,
// the idle handler requests the abort, the client sends ABOR, takes both replies and closes the
// session, and store() leaves with FtpAbortedError.
TEST_F(FtpClientStopTest, abortFromIdleEndsAStalledStoreAtOnceAndANewSessionWorks)
{
    ScriptedFtpServer stalled([](Session& s) {
        s.logIn();
        // The data connection is never read: the client's writes stall once the socket buffers are full.
        auto data = s.acceptPassiveStore();
        s.expect("ABOR");
        s.reply("426 Transfer aborted.");
        s.reply("226 Abort successful.");
        // The client has to close the control connection itself after the abort. The throw turns a
        // session left open into a failed script instead of an endless wait.
        if (!s.control().waitForPeerClose(5s))
            throw std::runtime_error("the client kept the session after the abort");
    });
    aimAt(stalled);
    m_client.connect();
    // Large enough that the socket buffers on both sides cannot swallow the file. A small one
    // would be handed over completely and the store would never stall.
    const QString path = localFile(64 * 1024 * 1024);

    QElapsedTimer sinceAbort;
    qint64 sentAtAbort = -1;
    qint64 sent = 0;
    QElapsedTimer sinceStart;
    setEvent(m_client, &FtpClientEvents::work, [&](qint64 count) { sent = count; });
    setEvent(m_client, &FtpClientEvents::idle, [&] {
        // Stop once the writes have stood still for a while.
        if (!sinceAbort.isValid() && sinceStart.hasExpired(700)) {
            sentAtAbort = sent;
            sinceAbort.start();
            m_client.requestAbort();
        }
    });
    sinceStart.start();
    try {
        m_client.store(path, QStringLiteral("upload.dat"));
        FAIL() << "the store ran to its end";
    } catch (const FtpAbortedError& e) {
        // Shows that the abort came from the idle handler; without a started timer the elapsed
        // time below would mean nothing.
        ASSERT_TRUE(sinceAbort.isValid());
        // Includes the ABOR exchange; the bound is generous against the 300 ms the client allows it.
        EXPECT_LT(sinceAbort.elapsed(), 1000);
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Выгрузка прервана."));
    }
    // The count noted at the moment of the abort must lie below the full 64 MiB, or the store was
    // not stalled in mid-file.
    EXPECT_LT(sentAtAbort, 64 * 1024 * 1024) << "the server never stopped reading";
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(stalled.finish(), "");

    // A stop pressed while nothing runs is forgotten by the next session.
    setEvent(m_client, &FtpClientEvents::idle, nullptr);
    m_client.requestAbort();
    // A CWD in the new session is enough to show it: a request still pending from before would end
    // the connect or the command with an abort.
    ScriptedFtpServer next([](Session& s) {
        s.logIn();
        s.expect("CWD pub");
        s.reply("250 Okay.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(next);
    m_client.connect();
    m_client.changeDir(QStringLiteral("pub"));
    m_client.disconnect();
    EXPECT_EQ(next.finish(), "");
}

TEST_F(FtpClientStopTest, idleHandlerKeepsComingWhileASlowServerTakesTheFile)
{
    // At no more than 32 KiB a read, 2 MiB takes at least 64 reads; with 125 ms after each, that
    // makes the 8 seconds the gap limits below are based on.
    constexpr qsizetype fileSize = 2 * 1024 * 1024;
    std::size_t received = 0;
    ScriptedFtpServer slow([&](Session& s) {
        s.logIn();
        auto data = s.acceptPassiveStore();
        // 256 KiB a second: 32 KiB every 125 ms.
        while (true) {
            const std::string part = data.readSome(32 * 1024);
            // An empty part means the client closed the data connection, so the file is complete
            // and 226 may be sent.
            if (part.empty())
                break;
            received += part.size();
            std::this_thread::sleep_for(125ms);
        }
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(slow);
    QElapsedTimer sinceIdle;
    std::vector<qint64> gaps;
    setEvent(m_client, &FtpClientEvents::idle, [&] {
        // The first call has no predecessor and only starts the timer. Each later one records the
        // time since the call before it, then starts the timer anew.
        if (sinceIdle.isValid())
            gaps.push_back(sinceIdle.elapsed());
        sinceIdle.start();
    });
    m_client.connect();
    EXPECT_EQ(m_client.store(localFile(fileSize), QStringLiteral("upload.dat")), fileSize);
    m_client.disconnect();
    EXPECT_EQ(slow.finish(), "");
    EXPECT_EQ(received, std::size_t(fileSize));
    // The store takes about 8 s, and the client offers a call every 25 ms. A machine shared with other work may
    // hold the process back now and then; a client that forgets the handler in some wait leaves gaps of seconds.
    EXPECT_GT(gaps.size(), 40u);
    // Calls every 25 ms over 8 s would give about 320 gaps, so the demand for more than 40 is
    // loose. The limits on lateness are the strict part: at most three gaps over 100 ms, and none
    // over 500 ms.
    const auto late = std::count_if(gaps.begin(), gaps.end(), [](qint64 gap) { return gap > 100; });
    EXPECT_LE(late, 3) << "of " << gaps.size() << " gaps";
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 500);
}

// A reply leads to one of three outcomes: a size, no size and no failure, or a failure with its
// exact text. Size and failure are never both set in one row.
struct SizeCase {
    const char* name;
    const char* reply;
    std::optional<qint64> size;
    const char* failure; // empty: no failure
};

// The base fixture is a plain testing::Test, so the parameter comes in through WithParamInterface
// beside it.
class SizeReply : public FtpClientStopTest, public testing::WithParamInterface<SizeCase>
{
};

TEST_P(SizeReply, givesTheSizeOrNoneOrAClearFailureAndTheSessionGoesOn)
{
    const SizeCase& c = GetParam();
    ScriptedFtpServer server([&c](Session& s) {
        s.logIn();
        s.expect("SIZE catalog.zip");
        s.reply(c.reply);
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    m_client.connect();
    std::optional<qint64> size;
    // The assignment sits inside the guarded call, so a failure leaves size empty. The comparison
    // after it then also proves that no number slips out along with a failure.
    EXPECT_EQ(failureText([&] { size = m_client.size(QStringLiteral("catalog.zip")); }),
        *c.failure ? QString::fromUtf8(c.failure) : QStringLiteral("(no failure)"));
    EXPECT_EQ(size, c.size);
    // Even an unreadable answer was a complete reply, so the client is still in step and QUIT must
    // follow in the same session.
    EXPECT_TRUE(m_client.connected());
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.commands().back(), "QUIT");
}

// Replies 500, 502 and 550 count as "size not known", while 530 is a real failure. Blanks after
// the number are accepted, blanks before it are not. The first row needs more than 32 bits;
// 9223372036854775808 is one above the largest qint64 and must be refused, not wrapped. The long
// answer loses its last digit to the dots.
INSTANTIATE_TEST_SUITE_P(Replies, SizeReply,
    testing::Values(SizeCase { "known", "213 123456789012", 123456789012, "" }, SizeCase { "empty", "213 0", 0, "" },
        SizeCase { "notImplemented", "502 Command not implemented.", {}, "" },
        SizeCase { "notUnderstood", "500 Unknown command.", {}, "" },
        SizeCase { "unavailable", "550 Could not get file size.", {}, "" },
        SizeCase { "refused", "530 Not logged in.", {}, "Not logged in." },
        SizeCase { "garbage", "213 12a", {}, "The server's answer to SIZE is not a size: 12a" },
        SizeCase { "signed", "213 -1", {}, "The server's answer to SIZE is not a size: -1" },
        SizeCase { "spaced", "213  12", {}, "The server's answer to SIZE is not a size:  12" },
        SizeCase { "trailingBlanks", "213 120000 ", 120000, "" },
        SizeCase { "trailingBlanksAndTab", "213 7 \t ", 7, "" },
        SizeCase { "wordAfterBlank", "213 12 bytes", {}, "The server's answer to SIZE is not a size: 12 bytes" },
        SizeCase { "beyondRange", "213 9223372036854775808", {},
            "The server's answer to SIZE is not a size: 9223372036854775808" },
        // The server's words are quoted shortened, and with no control character left to steer a terminal.
        SizeCase { "controlCharactersShownSafely", "213 1\x1b]0;owned\x07", {},
            "The server's answer to SIZE is not a size: 1?]0;owned?" },
        SizeCase { "longAnswerShortened",
            "213 123456789012345678901234567890123456789012345678901234567890123456789012345678901", {},
            "The server's answer to SIZE is not a size: "
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890..." }),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });
} // namespace
