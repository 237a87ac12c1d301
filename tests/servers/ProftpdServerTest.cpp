// proftpd from Debian as a test server: what the program's client stores arrives byte for byte, the hash commands
// come and go with the option, new files get the mode the umask leaves and SITE CHMOD changes it, and the command
// log gives each command's time. The server's answers are read over a bare control connection.
#include "ProftpdServer.h"
#include "ClientUpload.h"
#include "QtPrinters.h"
#include "TestData.h"
#include "TlsTestClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
// A logged-in control connection in clear; throws with the server's reply when the log-in is refused.
class Session
{
public:
    explicit Session(const ProftpdServer& server)
        : m_client(server.port())
    {
        ask({});
        ask("USER " + server.user().toStdString());
        const std::string reply = ask("PASS " + server.password().toStdString());
        if (reply.rfind("230", 0) != 0)
            throw std::runtime_error("log-in refused: " + reply);
    }

    // The whole reply to `command` (none: the next reply), its lines each ended by "\n".
    std::string ask(const std::string& command)
    {
        if (!command.empty())
            m_client.sendLine(command);
        std::string reply;
        for (;;) {
            const std::string line = m_client.readLine();
            reply += line + '\n';
            if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ')
                return reply;
        }
    }

private:
    TlsTestClient m_client;
};

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

template <typename Base> class WithProftpd : public Base
{
protected:
    void SetUp() override
    {
        QString reason;
        if (!ProftpdServer::available(&reason))
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(m_local.isValid());
    }

    // Stores `content` as `name` in the server's root with the program's client.
    void upload(const ProftpdServer& server, const QString& name, const QByteArray& content, bool passive = true)
    {
        const QString path = writeTestFile(m_local.path(), name, content);
        EXPECT_EQ(uploadWithClient(UploadTarget::of(server, passive), path, name), content.size());
    }

    QTemporaryDir m_local;
};

class ProftpdUpload : public WithProftpd<testing::TestWithParam<bool>>
{
};

TEST_P(ProftpdUpload, upload_arrivesByteIdentical)
{
    ProftpdServer server;
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    upload(server, QStringLiteral("catalog.zip"), content, GetParam());
    EXPECT_EQ(server.fileContent(QStringLiteral("catalog.zip")), content);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProftpdUpload, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "passive" : "active"); });

class ProftpdHashes : public WithProftpd<testing::TestWithParam<bool>>
{
};

// With hashes FEAT lists HASH (SHA-256 among its algorithms) and XSHA256, and both give the stored file's digest;
// without, neither is listed and HASH is an unknown command.
TEST_P(ProftpdHashes, featAndHashCommands_followTheOption)
{
    const bool hashes = GetParam();
    ProftpdServer::Options options;
    options.hashes = hashes;
    ProftpdServer server(options);
    const QByteArray content = randomBytes(1024 * 1024 + 5, 7);
    upload(server, QStringLiteral("a.bin"), content);
    const std::string digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();

    Session session(server);
    const std::string feat = session.ask("FEAT");
    ASSERT_TRUE(startsWith(feat, "211")) << feat;
    const std::size_t hashLine = feat.find("\n HASH ");
    EXPECT_EQ(hashLine != std::string::npos, hashes) << feat;
    if (hashLine != std::string::npos) {
        EXPECT_NE(feat.substr(hashLine, feat.find('\n', hashLine + 1) - hashLine).find("SHA-256"), std::string::npos);
    }
    EXPECT_EQ(feat.find("\n XSHA256\n") != std::string::npos, hashes) << feat;
    EXPECT_NE(feat.find("UNIX.mode"), std::string::npos) << feat;

    const std::string hash = session.ask("HASH a.bin");
    const std::string xsha = session.ask("XSHA256 a.bin");
    if (hashes) {
        // SHA-1 is proftpd's own choice until OPTS HASH selects another.
        EXPECT_TRUE(startsWith(hash, "213")) << hash;
        EXPECT_TRUE(startsWith(session.ask("OPTS HASH SHA-256"), "200"));
        EXPECT_NE(session.ask("HASH a.bin").find("SHA-256 0-1048581 " + digest + " a.bin"), std::string::npos);
        EXPECT_NE(QString::fromStdString(xsha).toLower().toStdString().find("250 " + digest), std::string::npos)
            << xsha;
    } else {
        EXPECT_TRUE(startsWith(hash, "500")) << hash;
        EXPECT_TRUE(startsWith(xsha, "500")) << xsha;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ProftpdHashes, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "hashes" : "noHashes"); });

struct UmaskCase {
    int umask;
    int mode;
};

void PrintTo(const UmaskCase& umaskCase, std::ostream* out)
{
    *out << "umask 0" << std::oct << umaskCase.umask << ", mode 0" << umaskCase.mode << std::dec;
}

class ProftpdUmask : public WithProftpd<testing::TestWithParam<UmaskCase>>
{
protected:
    int diskMode(const ProftpdServer& server, const QString& name) const
    {
        const auto path = std::filesystem::path(QDir(server.root()).filePath(name).toStdString());
        return int(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
    }
};

// A new file gets 0666 less the umask, on disk and in MLST's UNIX.mode; SITE CHMOD sets another.
TEST_P(ProftpdUmask, newFile_hasTheModeTheUmaskLeaves_andSiteChmodChangesIt)
{
    ProftpdServer::Options options;
    options.umask = GetParam().umask;
    ProftpdServer server(options);
    upload(server, QStringLiteral("m.bin"), "mode");
    EXPECT_EQ(diskMode(server, QStringLiteral("m.bin")), GetParam().mode);

    Session session(server);
    const std::string facts = session.ask("MLST m.bin");
    EXPECT_NE(facts.find(QStringLiteral("UNIX.mode=%1;").arg(GetParam().mode, 4, 8, QLatin1Char('0')).toStdString()),
        std::string::npos)
        << facts;
    EXPECT_TRUE(startsWith(session.ask("SITE CHMOD 0640 m.bin"), "200"));
    EXPECT_NE(session.ask("MLST m.bin").find("UNIX.mode=0640;"), std::string::npos);
    EXPECT_EQ(diskMode(server, QStringLiteral("m.bin")), 0640);
}

INSTANTIATE_TEST_SUITE_P(Umasks, ProftpdUmask, testing::Values(UmaskCase { 022, 0644 }, UmaskCase { 077, 0600 }),
    [](const testing::TestParamInfo<UmaskCase>& info) {
        return "umask0" + QString::number(info.param.umask, 8).toStdString();
    });

class ProftpdCommandLog : public WithProftpd<testing::Test>
{
};

// Each HASH is logged with the milliseconds the server spent on it (without the cache, a second one of the same
// file reads it again), and the password is not logged.
TEST_F(ProftpdCommandLog, hashTime_isLoggedForEachHash_andThePasswordIsNot)
{
    ProftpdServer::Options options;
    options.digestCache = false;
    ProftpdServer server(options);
    upload(server, QStringLiteral("big.bin"), randomBytes(32 * 1024 * 1024, 9));

    Session session(server);
    ASSERT_TRUE(startsWith(session.ask("OPTS HASH SHA-256"), "200"));
    ASSERT_TRUE(startsWith(session.ask("HASH big.bin"), "213"));
    ASSERT_TRUE(startsWith(session.ask("HASH big.bin"), "213"));
    ASSERT_TRUE(startsWith(session.ask("QUIT"), "221"));
    // The line of a command lands just after its reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.loggedCommands(QStringLiteral("QUIT")).isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const QList<ProftpdServer::LoggedCommand> hashes = server.loggedCommands(QStringLiteral("HASH"));
    ASSERT_EQ(hashes.size(), 2);
    for (const ProftpdServer::LoggedCommand& hash : hashes) {
        EXPECT_EQ(hash.argument, QStringLiteral("big.bin"));
        EXPECT_EQ(hash.code, 213);
        EXPECT_GT(hash.milliseconds, 0);
    }
    const QList<ProftpdServer::LoggedCommand> passwords = server.loggedCommands(QStringLiteral("PASS"));
    ASSERT_FALSE(passwords.isEmpty());
    EXPECT_EQ(passwords.front().argument, QStringLiteral("(hidden)"));
    QFile log(server.commandLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains(server.password().toUtf8()));
}
} // namespace
