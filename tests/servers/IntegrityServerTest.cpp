// What the engine proves of a stored copy, against real servers: the content hash where the server can hash a file
// (proftpd) and no such claim where it cannot (vsftpd); a temporary copy of an earlier run continued only when its
// hash proves it is this file's beginning; a local file rewritten during a pause sent again from its first byte; the
// permission bits of the replaced catalog kept under a tight umask; and a folder where no new name may be made.
#include "ClientUpload.h"
#include "FaultRelay.h"
#include "ProftpdServer.h"
#include "PureFtpdServer.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "TestData.h"
#include "VsftpdServer.h"
#include "ftp/FtpClient.h"
#include "upload/RunTexts.h"
#include "upload/UploadEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Faults = FaultRelay::Faults;

namespace
{
enum class Server { Proftpd, Vsftpd, PureFtpd, Pyftpdlib };

std::string serverName(Server server)
{
    static const char* const names[] { "proftpd", "vsftpd", "pureftpd", "pyftpdlib" };
    return names[int(server)];
}

// vsftpd requires TLS, the others run plain.
bool usesTls(Server server)
{
    return server == Server::Vsftpd;
}

// The server of that kind with new files at 0666 less `umask`; none, with the reason, where it cannot run here.
std::unique_ptr<LocalFtpServer> startServer(Server kind, QString* reason, int umask = 022)
{
    switch (kind) {
    case Server::Proftpd: {
        if (!ProftpdServer::available(reason))
            return nullptr;
        ProftpdServer::Options options;
        options.umask = umask;
        return std::make_unique<ProftpdServer>(options);
    }
    case Server::Vsftpd:
        if (!VsftpdServer::available(reason))
            return nullptr;
        return std::make_unique<VsftpdServer>(VsftpdServer::Family::V4, VsftpdServer::MaxTls::V13, umask);
    case Server::PureFtpd:
        if (!PureFtpdServer::available(reason))
            return nullptr;
        return std::make_unique<PureFtpdServer>();
    case Server::Pyftpdlib:
        break;
    }
    return std::make_unique<PyFtpServer>();
}

// The note a successful file's log line carries for the content check: only proftpd hashes a stored file.
QString hashNote(Server server)
{
    return server == Server::Proftpd ? RunTexts::verifiedNote(QStringLiteral("SHA-256")) : QString();
}

QString serverPath(const LocalFtpServer& server, const QString& relativePath)
{
    return QDir(server.root()).filePath(relativePath);
}

// A file or folder below the server's root, made by the test, handed to the account the server works as (the owner
// of its root) so that the server may write it as though it had stored it itself.
void giveToServer(const LocalFtpServer& server, const QString& path)
{
    const QFileInfo root(server.root());
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), root.ownerId(), root.groupId()), 0) << path.toStdString();
}

void putAsServerFile(const LocalFtpServer& server, const QString& relativePath, const QByteArray& content)
{
    const QString path = serverPath(server, relativePath);
    const QFileInfo info(path);
    writeTestFile(info.path(), info.fileName(), content);
    giveToServer(server, path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

int modeOnDisk(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The engine with its reports and log against one server, directly or through a relay.
class EngineRun
{
public:
    EngineRun()
    {
        EXPECT_TRUE(m_local.isValid());
        m_engine.setRetries(3);
        m_engine.setPauseScale(0.01);
        m_engine.setLogPath(m_local.filePath(QStringLiteral("upload.log")));
    }

    // Aims the client at `server`, or at a relay's port in front of it.
    void aim(const LocalFtpServer& server, bool tls, const FaultRelay* relay = nullptr)
    {
        const UploadTarget target = UploadTarget::of(server, true, tls);
        FtpClientOptions options;
        options.host = target.host;
        options.port = relay ? relay->port() : target.port;
        options.user = target.user;
        options.password = target.password;
        options.passive = true;
        options.readTimeoutMs = 10000;
        options.tlsMode = tls ? FtpTlsMode::Required : FtpTlsMode::Never;
        options.trustedFingerprint = target.trustedFingerprint;
        m_client.setOptions(options);
    }

    UploadEngine& engine() { return m_engine; }

    CatalogEntry item(const QString& name, const QByteArray& content)
    {
        return { writeTestFile(m_local.path(), name, content), name, content.size() };
    }

    bool upload(const CatalogEntry& item, const QString& remoteDir = QString())
    {
        m_lastReport.clear();
        const bool sent = m_engine.upload(
            remoteDir, [] { return 1; }, [&](int) -> std::optional<CatalogEntry> { return item; },
            [&](const QString& text, UploadStatus) {
                m_lastReport = text;
                if (m_onReport)
                    m_onReport(text);
            });
        if (!sent)
            m_client.disconnect();
        return sent;
    }
    void setOnReport(std::function<void(const QString&)> handler) { m_onReport = std::move(handler); }
    std::string lastReport() const { return m_lastReport.toStdString(); }

    // The result field of each log line that names a file, in order.
    QStringList fileResults() const
    {
        QFile log(m_local.filePath(QStringLiteral("upload.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList results;
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            if (fields.value(4) != u"-")
                results << fields.value(8);
        }
        return results;
    }
    QString lastFileResult() const
    {
        const QStringList results = fileResults();
        return results.isEmpty() ? QString() : results.last();
    }

private:
    QTemporaryDir m_local;
    FtpClient m_client;
    UploadEngine m_engine { m_client };
    QString m_lastReport;
    std::function<void(const QString&)> m_onReport;
};

// proftpd's command log once the session has ended: its QUIT is logged after every command before it.
QList<ProftpdServer::LoggedCommand> commandsOfEndedSession(const ProftpdServer& server)
{
    QElapsedTimer waited;
    waited.start();
    while (server.loggedCommands(QStringLiteral("QUIT")).isEmpty() && waited.elapsed() < 5000)
        QThread::msleep(20);
    return server.loggedCommands();
}

bool isHashCommand(const ProftpdServer::LoggedCommand& command)
{
    static const QStringList verbs { QStringLiteral("HASH"), QStringLiteral("XSHA256"), QStringLiteral("XSHA512"),
        QStringLiteral("XSHA1"), QStringLiteral("XSHA"), QStringLiteral("XMD5"), QStringLiteral("XCRC") };
    return verbs.contains(command.verb);
}

// The log line claims a content check exactly where the server hashed the stored file, and the server saw a hash
// command for the temporary name then and none otherwise.
struct VerifyCase {
    const char* name;
    Server server;
    bool verifyHash;
};

class IntegrityVerify : public testing::TestWithParam<VerifyCase>
{
};

TEST_P(IntegrityVerify, logLineClaimsTheHash_onlyWhereTheServerHashedTheStoredCopy)
{
    const VerifyCase& c = GetParam();
    QString reason;
    const std::unique_ptr<LocalFtpServer> server = startServer(c.server, &reason);
    if (!server)
        GTEST_SKIP() << reason.toStdString();
    EngineRun run;
    run.aim(*server, usesTls(c.server));
    run.engine().setVerifyHash(c.verifyHash);
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 5, 31);
    ASSERT_TRUE(run.upload(run.item(QStringLiteral("a.zip"), content))) << run.lastReport();

    EXPECT_TRUE(server->fileContent(QStringLiteral("a.zip")) == content);
    const QString note = c.verifyHash ? hashNote(c.server) : QString();
    EXPECT_EQ(run.lastFileResult(), RunTexts::sentText(QStringLiteral("a.zip")) + note);
    if (c.server != Server::Proftpd)
        return;
    QList<ProftpdServer::LoggedCommand> hashes;
    for (const ProftpdServer::LoggedCommand& command :
        commandsOfEndedSession(static_cast<const ProftpdServer&>(*server)))
        if (isHashCommand(command))
            hashes << command;
    if (!c.verifyHash) {
        EXPECT_TRUE(hashes.isEmpty()) << hashes.first().verb.toStdString();
        return;
    }
    ASSERT_EQ(hashes.size(), 1);
    EXPECT_EQ(hashes[0].argument, QStringLiteral(".a.zip.part"));
    EXPECT_TRUE(hashes[0].code == 213 || hashes[0].code == 250) << hashes[0].code;
}

INSTANTIATE_TEST_SUITE_P(Servers, IntegrityVerify,
    testing::Values(VerifyCase { "proftpd_checked", Server::Proftpd, true },
        VerifyCase { "proftpd_checkOff", Server::Proftpd, false },
        VerifyCase { "vsftpd_noHashOffered", Server::Vsftpd, true }),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// A `.a.zip.part` left on the server by a run stopped earlier, written straight into proftpd's root: continued only
// where the server's hash of it equals the hash of the local file's first bytes, otherwise stored over from byte 0.
// Either way the catalog ends up byte for byte the local file, and the relay counts what the store sent.
struct PartCase {
    const char* name;
    // The part from the file's content.
    std::function<QByteArray(const QByteArray& content)> part;
    bool verifyHash;
    qint64 start; // the byte the store must start at
};

class IntegrityEarlierPart : public testing::TestWithParam<PartCase>
{
};

TEST_P(IntegrityEarlierPart, continuedOnlyWhenItsHashProvesItIsThisFilesBeginning)
{
    const PartCase& c = GetParam();
    QString reason;
    if (!ProftpdServer::available(&reason))
        GTEST_SKIP() << reason.toStdString();
    ProftpdServer server;
    FaultRelay relay(server.port());
    EngineRun run;
    run.aim(server, false, &relay);
    run.engine().setVerifyHash(c.verifyHash);
    const QByteArray content = randomBytes(3 * 1024 * 1024, 41);
    putAsServerFile(server, QStringLiteral(".a.zip.part"), c.part(content));

    ASSERT_TRUE(run.upload(run.item(QStringLiteral("a.zip"), content))) << run.lastReport();
    EXPECT_TRUE(server.fileContent(QStringLiteral("a.zip")) == content);
    EXPECT_FALSE(QFileInfo::exists(serverPath(server, QStringLiteral(".a.zip.part"))));
    EXPECT_EQ(relay.dataBytesToServer(), std::uint64_t(content.size() - c.start));
    const QString sha256 = QStringLiteral("SHA-256");
    EXPECT_EQ(run.lastFileResult(),
        RunTexts::sentText(QStringLiteral("a.zip")) + (c.verifyHash ? RunTexts::verifiedNote(sha256) : QString())
            + (c.start > 0 ? RunTexts::resumedProvenNote(c.start, sha256) : QString()));
    const std::vector<std::string> commands = relay.commands();
    const auto rest = std::find_if(
        commands.begin(), commands.end(), [](const std::string& command) { return command.rfind("REST", 0) == 0; });
    if (c.start > 0) {
        ASSERT_NE(rest, commands.end());
        EXPECT_EQ(*rest, "REST " + std::to_string(c.start));
    } else {
        EXPECT_EQ(rest, commands.end()) << *rest;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, IntegrityEarlierPart,
    testing::Values(PartCase { "beginningOfThisFile_continued", [](const QByteArray& c) { return c.left(1024 * 1024); },
                        true, 1024 * 1024 },
        // Another version of the catalog, stopped at the same byte.
        PartCase { "otherVersionSameLength_fromZero", [](const QByteArray&) { return randomBytes(1024 * 1024, 42); },
            true, 0 },
        // With the check off there is no proof to be had.
        PartCase {
            "beginningOfThisFileCheckOff_fromZero", [](const QByteArray& c) { return c.left(1024 * 1024); }, false, 0 },
        // More than the file: not its beginning, whatever the first bytes are.
        PartCase {
            "longerThanTheFile_fromZero", [](const QByteArray& c) { return c + randomBytes(4096, 43); }, true, 0 }),
    [](const testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// The proven part continued, and that store cut: the next attempt continues from what this run handed the server
// (its own bytes, beyond the proven ones), nothing is sent twice, and the hash of the whole file checks the result.
TEST(IntegrityEarlierPartCut, provenPartThenCut_nextAttemptContinuesItsOwnBytes)
{
    QString reason;
    if (!ProftpdServer::available(&reason))
        GTEST_SKIP() << reason.toStdString();
    ProftpdServer server;
    const QByteArray content = randomBytes(16 * 1024 * 1024, 44);
    const qint64 proven = 1024 * 1024;
    const std::uint64_t cut = 4 * 1024 * 1024;
    FaultRelay relay(server.port(), Faults::dataCut(cut));
    EngineRun run;
    run.aim(server, false, &relay);
    putAsServerFile(server, QStringLiteral(".a.zip.part"), content.left(proven));

    ASSERT_TRUE(run.upload(run.item(QStringLiteral("a.zip"), content))) << run.lastReport();
    EXPECT_TRUE(server.fileContent(QStringLiteral("a.zip")) == content);
    EXPECT_EQ(relay.cuts(), 1);
    const QStringList results = run.fileResults();
    ASSERT_EQ(results.size(), 2) << results.join(u'\n').toStdString();
    EXPECT_TRUE(results[0].endsWith(RunTexts::retryNote(1, 3))) << results[0].toStdString();
    const QRegularExpressionMatch resumed = QRegularExpression(
        QStringLiteral("^Файл a.zip успешно выгружен! \\(сверено: SHA-256\\) \\(продолжено с байта (\\d+)\\)$"))
                                                .match(results[1]);
    ASSERT_TRUE(resumed.hasMatch()) << results[1].toStdString();
    const std::uint64_t held = resumed.captured(1).toULongLong();
    EXPECT_GT(held, std::uint64_t(proven));
    EXPECT_LE(held, proven + cut);
    EXPECT_EQ(relay.dataBytesToServer(), std::uint64_t(content.size() - proven) + (proven + cut - held));
}

// A server with umask 077 makes the new copy 0600; the catalog it replaces was 0644 and must stay readable to an
// importer under another account.
class IntegrityTightUmask : public testing::TestWithParam<Server>
{
};

TEST_P(IntegrityTightUmask, replacedCatalogKeepsItsMode)
{
    QString reason;
    const std::unique_ptr<LocalFtpServer> server = startServer(GetParam(), &reason, 077);
    if (!server)
        GTEST_SKIP() << reason.toStdString();
    EngineRun run;
    run.aim(*server, usesTls(GetParam()));
    const QString stored = serverPath(*server, QStringLiteral("a.zip"));
    ASSERT_TRUE(run.upload(run.item(QStringLiteral("a.zip"), randomBytes(200 * 1024, 51)))) << run.lastReport();
    // The umask holds for a new file, or this case shows nothing.
    ASSERT_EQ(modeOnDisk(stored), 0600);
    ASSERT_EQ(::chmod(QFile::encodeName(stored).constData(), 0644), 0);

    const QByteArray fresh = randomBytes(300 * 1024 + 7, 52);
    ASSERT_TRUE(run.upload(run.item(QStringLiteral("a.zip"), fresh))) << run.lastReport();
    EXPECT_TRUE(server->fileContent(QStringLiteral("a.zip")) == fresh);
    EXPECT_EQ(modeOnDisk(stored), 0644);
    EXPECT_EQ(run.lastFileResult(), RunTexts::sentText(QStringLiteral("a.zip")) + hashNote(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Servers, IntegrityTightUmask, testing::Values(Server::Proftpd, Server::Vsftpd),
    [](const testing::TestParamInfo<Server>& info) { return serverName(info.param); });

// A folder where no new name may be made (it is not writable) but the catalog in it may be written: the temporary
// name is refused, and the file is stored straight under its own name, with its mode as it was.
class IntegrityNoNewNames : public testing::TestWithParam<Server>
{
};

TEST_P(IntegrityNoNewNames, catalogWrittenInPlace_whenNoTemporaryNameCanBeMade)
{
    QString reason;
    const std::unique_ptr<LocalFtpServer> server = startServer(GetParam(), &reason);
    if (!server)
        GTEST_SKIP() << reason.toStdString();
    const QString folder = serverPath(*server, QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    giveToServer(*server, folder);
    putAsServerFile(*server, QStringLiteral("locked/a.zip"), randomBytes(100 * 1024, 61));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    EngineRun run;
    run.aim(*server, usesTls(GetParam()));

    const QByteArray fresh = randomBytes(400 * 1024 + 3, 62);
    const bool sent = run.upload(run.item(QStringLiteral("a.zip"), fresh), QStringLiteral("locked"));
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const int mode = modeOnDisk(QDir(folder).filePath(QStringLiteral("a.zip")));
    // Removable again when the test's folder goes.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(sent) << run.lastReport();
    EXPECT_TRUE(server->fileContent(QStringLiteral("locked/a.zip")) == fresh);
    EXPECT_EQ(names, QStringList { QStringLiteral("a.zip") });
    EXPECT_EQ(mode, 0644);
    EXPECT_EQ(run.lastFileResult(),
        RunTexts::sentText(QStringLiteral("a.zip")) + hashNote(GetParam())
            + QStringLiteral(" (временный файл создать нельзя: файл записан сразу под своим именем)"));
}

INSTANTIATE_TEST_SUITE_P(Servers, IntegrityNoNewNames, testing::Values(Server::Proftpd, Server::Vsftpd),
    [](const testing::TestParamInfo<Server>& info) { return serverName(info.param); });

// The first data connection cut at half; during the pause the local file is rewritten in place at the same size with
// its modification time put back to the nanosecond, so that only its change time and content tell. Such a file is
// another version and goes from its first byte; the same file, untouched, is continued.
struct RewriteCase {
    Server server;
    bool rewritten;
};

class IntegrityRewriteInPause : public testing::TestWithParam<RewriteCase>
{
};

TEST_P(IntegrityRewriteInPause, secondAttemptContinuesOnlyTheSameLocalVersion)
{
    const RewriteCase& c = GetParam();
    QString reason;
    const std::unique_ptr<LocalFtpServer> server = startServer(c.server, &reason);
    if (!server)
        GTEST_SKIP() << reason.toStdString();
    const QByteArray content = randomBytes(16 * 1024 * 1024, 71);
    const QByteArray rewritten = randomBytes(content.size(), 72);
    const std::uint64_t cut = std::uint64_t(content.size() / 2);
    FaultRelay relay(server->port(), Faults::dataCut(cut));
    EngineRun run;
    run.aim(*server, false, &relay);
    const CatalogEntry item = run.item(QStringLiteral("a.zip"), content);
    const QByteArray path = QFile::encodeName(item.fullName);
    struct stat before {
    };
    struct stat after {
    };
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    int rewrites = 0;
    run.setOnReport([&](const QString& text) {
        if (!c.rewritten || !text.startsWith(QStringLiteral("Повтор через")))
            return;
        ++rewrites;
        QFile file(item.fullName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(rewritten), rewritten.size());
        file.close();
        const struct timespec times[2] { before.st_atim, before.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        ASSERT_EQ(::stat(path.constData(), &after), 0);
    });

    ASSERT_TRUE(run.upload(item)) << run.lastReport();
    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_TRUE(server->fileContent(QStringLiteral("a.zip")) == (c.rewritten ? rewritten : content));
    const QStringList results = run.fileResults();
    ASSERT_EQ(results.size(), 2) << results.join(u'\n').toStdString();
    EXPECT_TRUE(results[0].endsWith(RunTexts::retryNote(1, 3))) << results[0].toStdString();
    if (c.rewritten) {
        // The rewrite kept what a cheaper check would look at: the same file, size and modification time.
        ASSERT_EQ(rewrites, 1);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(results[1], RunTexts::sentText(QStringLiteral("a.zip")));
        EXPECT_EQ(relay.dataBytesToServer(), cut + std::uint64_t(content.size()));
        for (const std::string& command : relay.commands())
            EXPECT_NE(command.rfind("REST", 0), 0u) << command;
        return;
    }
    const QRegularExpressionMatch resumed
        = QRegularExpression(QStringLiteral("\\(продолжено с байта (\\d+)\\)$")).match(results[1]);
    ASSERT_TRUE(resumed.hasMatch()) << results[1].toStdString();
    const std::uint64_t held = resumed.captured(1).toULongLong();
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, cut);
    EXPECT_EQ(relay.dataBytesToServer(), std::uint64_t(content.size()) + (cut - held));
}

INSTANTIATE_TEST_SUITE_P(Servers, IntegrityRewriteInPause,
    testing::Values(RewriteCase { Server::PureFtpd, true }, RewriteCase { Server::PureFtpd, false },
        RewriteCase { Server::Pyftpdlib, true }, RewriteCase { Server::Pyftpdlib, false }),
    [](const testing::TestParamInfo<RewriteCase>& info) {
        return serverName(info.param.server) + (info.param.rewritten ? "_rewritten_fromZero" : "_same_continued");
    });
} // namespace
