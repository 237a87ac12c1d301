// A store that continues a partial copy on the server ("REST"), and the whole file for a server that will not.
#include "ClientSetting.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "ftp/FtpClient.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Session = ScriptedFtpServer::Session;

namespace
{
// One way a server may take a restart. The script plays the answers and the test derives every
// expectation from resumed, so a new kind of server needs only another row in the table below.
struct RestartCase {
    const char* name;
    const char* restAnswer;
    // The answer to the STOR after an accepted REST; empty: 150 and the rest of the file.
    const char* storAfterRest;
    // True where only the rest of the file should travel. It also decides whether the second store
    // asks for a restart again, and what lastStoreStart() must report.
    bool resumed;
};

class FtpClientRestart : public testing::TestWithParam<RestartCase>
{
};

// Each case stores the same file twice in one session. The first store finds out whether the
// server can restart, the second shows that the client kept the answer: after a refusal it goes
// straight to STOR, with no REST before it.
TEST_P(FtpClientRestart, sendsTheRestOrElseTheWholeFileAndRemembersARefusal)
{
    const RestartCase& c = GetParam();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray content = randomBytes(700 * 1024 + 13);
    // Both sizes are uneven on purpose of the check: with 716813 bytes in the file and 307207
    // held, a resumed store must send exactly 409606 bytes, so a start rounded to a whole KiB
    // would show up in the comparison.
    const qint64 held = 300 * 1024 + 7;
    const std::string restCommand = "REST " + std::to_string(held);
    std::string received;
    std::string secondStore;
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        s.expect(restCommand);
        s.reply(c.restAnswer);
        // Here the server takes REST but turns down the STOR that follows. The client has to ask
        // for a new data connection and send STOR again, this time without REST, so the script
        // offers a second one before the common part below.
        if (std::string(c.restAnswer).starts_with("350") && *c.storAfterRest) {
            s.offerPassive();
            s.expect("STOR upload.dat");
            s.reply(c.storAfterRest);
            s.offerPasv();
        } else {
            s.offerPassive();
        }
        s.expect("STOR upload.dat");
        s.reply("150 Ok to send data.");
        // Reads until the client closes the data connection, which is how the end of the file is
        // marked in this transfer. The 226 can only follow after that.
        received = s.acceptData().readToEnd();
        s.reply("226 Transfer complete.");
        // A second store in the same session asks for a restart only where the server took one.
        if (c.resumed) {
            s.expect(restCommand);
            s.reply("350 Restart position accepted.");
        }
        s.offerPasv();
        s.expect("STOR upload.dat");
        s.reply("150 Ok to send data.");
        secondStore = s.acceptData().readToEnd();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    FtpClient client;
    server.aim(client, 5000);
    qint64 lastWork = 0;
    FtpClientEvents events;
    // Keeps the latest count only. It has to end at the full size even for a resumed store, so
    // progress includes the part the server already held and does not restart at zero.
    events.work = [&](qint64 sent) { lastWork = sent; };
    client.setEvents(events);
    const QString path = writeTestFile(local.path(), QStringLiteral("upload.dat"), content);

    client.connect();
    // The result is the size of the whole file, not the number of bytes sent: a resumed store
    // still returns 716813. lastStoreStart() is what tells the two outcomes apart, 307207 or 0.
    EXPECT_EQ(client.store(path, QStringLiteral("upload.dat"), held), content.size());
    EXPECT_EQ(client.lastStoreStart(), c.resumed ? held : 0);
    EXPECT_EQ(lastWork, content.size());
    client.store(path, QStringLiteral("upload.dat"), held);
    client.disconnect();

    // The script fills received and secondStore while the client runs, so they are compared only
    // once finish() has returned.
    EXPECT_EQ(server.finish(), "");
    const QByteArray expected = c.resumed ? content.mid(held) : content;
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not hundreds of KiB of
    // random bytes.
    EXPECT_TRUE(received == expected.toStdString()) << received.size() << " bytes";
    EXPECT_TRUE(secondStore == expected.toStdString()) << secondStore.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpClientRestart,
    testing::Values(RestartCase { "restAccepted", "350 Restart position accepted.", "", true },
        RestartCase { "restRefused", "502 Command not implemented.", "", false },
        RestartCase {
            "storeRefusedAfterRest", "350 Restart position accepted.", "451 Append/Restart not permitted.", false }),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// The script expects STOR directly both times, so a REST sent for either offset would break the
// exchange. The offsets are 65536, exactly the file size, and 65537, one past it; both must behave
// like a store from zero.
TEST(FtpClientRestartOffset, outsideTheLocalFileSendsTheWholeFileWithoutRest)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray content = randomBytes(64 * 1024);
    std::vector<std::string> received;
    ScriptedFtpServer server([&](Session& s) {
        s.logIn();
        for (int store = 0; store < 2; ++store) {
            // As in the test above, the first data connection of the session is scripted with
            // offerPassive and the later one with offerPasv.
            if (store == 0)
                s.offerPassive();
            else
                s.offerPasv();
            s.expect("STOR upload.dat");
            s.reply("150 Ok to send data.");
            received.push_back(s.acceptData().readToEnd());
            s.reply("226 Transfer complete.");
        }
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    FtpClient client;
    server.aim(client, 5000);
    const QString path = writeTestFile(local.path(), QStringLiteral("upload.dat"), content);
    client.connect();
    // A copy as large as the file, or larger, is not a beginning of it.
    client.store(path, QStringLiteral("upload.dat"), content.size());
    client.store(path, QStringLiteral("upload.dat"), content.size() + 1);
    client.disconnect();
    EXPECT_EQ(server.finish(), "");
    // Must hold before the elements are read, since a script that ended early leaves fewer than
    // two.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0] == content.toStdString());
    EXPECT_TRUE(received[1] == content.toStdString());
}
} // namespace
