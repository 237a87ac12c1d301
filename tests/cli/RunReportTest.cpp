// What a run tells of itself, seen as a scheduler and a monitor see it: the real executable against real FTP servers
// on 127.0.0.1, its summary file checked against docs/run-summary.schema.json, and its notifications as a local web
// service (tests/support/httpserver.py) receives them. Neither the password nor a notification address's token may
// appear in anything the run wrote.
#include "BuildConfig.h"
#include "FaultRelay.h"
#include "ProftpdServer.h"
#include "PureFtpdServer.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "ServerProcess.h"
#include "SystemCalls.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "VsftpdServer.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <openssl/x509.h>
#include <ostream>
#include <string>

namespace
{
const QString kCatalog = QStringLiteral("WP_Kat_god.zip");
// In the path and the query of every notification address: the address is used whole, and shown by scheme and host.
const QString kToken = QStringLiteral("Tok-8c3f1a");

QString printedText(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QStringList lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A web service of the test's own on 127.0.0.1: answers 200, or reads each request and never answers; over HTTPS
// with a certificate when given one. Every request it got is read back from its record.
class WebService
{
public:
    enum class Answer { Ok, Never };

    WebService(const QString& folder, Answer answer, const TestCertificate* certificate = nullptr)
        : m_record(folder + QStringLiteral("/requests.jsonl"))
    {
        std::vector<std::string> argv { "/usr/bin/python3", TEST_SUPPORT_DIR "/httpserver.py", "--record",
            m_record.toStdString() };
        if (answer == Answer::Never)
            argv.push_back("--silent");
        if (certificate) {
            const auto [cert, key] = certificate->writePem(folder);
            argv.insert(argv.end(), { "--certfile", cert.toStdString(), "--keyfile", key.toStdString() });
        }
        m_process = std::make_unique<ServerProcess>(argv);
    }

    // "http://127.0.0.1:PORT/PATH/TOKEN?key=TOKEN"
    QString url(const QString& path, const char* scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/%3/%4?key=%4")
            .arg(QLatin1String(scheme))
            .arg(m_process->port())
            .arg(path, kToken);
    }

    std::vector<QJsonObject> requests() const
    {
        std::vector<QJsonObject> found;
        for (const QByteArray& line : fileBytes(m_record).split('\n'))
            if (!line.isEmpty())
                found.push_back(QJsonDocument::fromJson(line).object());
        return found;
    }

    static QByteArray body(const QJsonObject& request)
    {
        return QByteArray::fromHex(request[QStringLiteral("body")].toString().toLatin1());
    }
    static QString header(const QJsonObject& request, const char* name)
    {
        return request[QStringLiteral("headers")].toObject()[QLatin1String(name)].toString();
    }

private:
    QString m_record;
    std::unique_ptr<ServerProcess> m_process;
};

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
    qint64 milliseconds = 0;
};

class RunReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_local = m_dir.filePath(QStringLiteral("catalogs"));
        ASSERT_TRUE(QDir().mkpath(m_local));
        m_ini = m_dir.filePath(QStringLiteral("data.ini"));
        m_summary = m_dir.filePath(QStringLiteral("summary.json"));
    }

    // data.ini for one catalog, the first fault ending the run unless `keys` says otherwise.
    void writeSettings(const QString& address, const QString& user, const QString& password,
        const std::map<QString, QString>& keys = {})
    {
        Settings s = SettingsStore::defaults();
        s.ipFtp = address;
        s.userFtp = user;
        s.passPlain = password;
        s.dirFtp = QString();
        s.fileFilter = kCatalog;
        s.passiv = true;
        s.dirLocal = m_local;
        SettingsStore(m_ini, QStringLiteral(BUILD_SCRAMBLE_KEY)).save(s);
        m_password = password;
        ProfileFile file(m_ini);
        file.writeString(QStringLiteral("FTP"), QStringLiteral("Retries"), QStringLiteral("0"));
        for (const auto& [key, value] : keys)
            file.writeString(QStringLiteral("FTP"), key, value);
        file.updateFile();
    }
    void writeSettings(const LocalFtpServer& server, const std::map<QString, QString>& keys = {})
    {
        writeSettings(server.address(), server.user(), server.password(), keys);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A scheduled job has no display.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // The program's arguments for an upload that writes its summary.
    QStringList uploadArguments(const QStringList& more) const
    {
        return QStringList { QStringLiteral("--upload"), QStringLiteral("--summary"), m_summary,
            QStringLiteral("--settings"), m_ini }
        + more;
    }

    // `wrapper`: a command line that starts the program itself, given the program and its arguments after it.
    ProgramRun run(const QStringList& more = {}, const QStringList& wrapper = {})
    {
        QFile::remove(m_summary);
        QProcess process;
        process.setProcessEnvironment(environment());
        QStringList command = wrapper;
        command << QStringLiteral(VETROLIST_EXE) << uploadArguments(more);
        QElapsedTimer clock;
        clock.start();
        process.start(command.takeFirst(), command);
        ProgramRun result;
        if (!process.waitForStarted())
            return result;
        process.waitForFinished(120000);
        result.milliseconds = clock.elapsed();
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = printedText(process.readAllStandardOutput());
        result.err = printedText(process.readAllStandardError());
        return result;
    }

    // The summary the run left: valid against the published schema, and neither the password nor the token in it, in
    // what the run printed or in its transfer log.
    QJsonObject summary(const ProgramRun& r, QByteArray* bytes = nullptr)
    {
        const QByteArray document = fileBytes(m_summary);
        EXPECT_FALSE(document.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(schemaFailures(m_summary), QString());
        const QByteArray log = fileBytes(m_dir.filePath(QStringLiteral("upload.log")));
        for (const QByteArray& written : { document, r.out.toUtf8(), r.err.toUtf8(), log }) {
            EXPECT_FALSE(written.contains(m_password.toUtf8()));
            EXPECT_FALSE(written.contains(kToken.toUtf8()));
        }
        if (bytes)
            *bytes = document;
        return QJsonDocument::fromJson(document).object();
    }
    static QJsonObject onlyFile(const QJsonObject& summary)
    {
        const QJsonArray files = summary[QStringLiteral("files")].toArray();
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QJsonObject() : files[0].toObject();
    }

    static QString schemaFailures(const QString& path)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(TEST_SUPPORT_DIR "/validate_json.py"), QStringLiteral(RUN_SUMMARY_SCHEMA), path });
        python.waitForFinished(30000);
        return python.exitCode() == 0 ? QString() : QString::fromUtf8(python.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
    QString m_local;
    QString m_ini;
    QString m_summary;
    QString m_password;
};

// The run's end is POSTed as the very bytes of its summary file; the start ping, an empty POST, arrives before it.
TEST_F(RunReportTest, notification_postsTheSummaryByteForByte_afterAnEmptyStartPing)
{
    PyFtpServer ftp;
    QTemporaryDir webFolder;
    WebService web(webFolder.path(), WebService::Answer::Ok);
    const QByteArray content = randomBytes(2 * 1024 * 1024 + 5, 41);
    writeTestFile(m_local, kCatalog, content);
    writeSettings(ftp,
        { { QStringLiteral("NotifyUrl"), web.url(QStringLiteral("end")) },
            { QStringLiteral("NotifyStartUrl"), web.url(QStringLiteral("start")) } });

    const ProgramRun r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(ftp.fileContent(kCatalog) == content);
    QByteArray document;
    const QJsonObject root = summary(r, &document);
    EXPECT_EQ(root[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));

    const std::vector<QJsonObject> requests = web.requests();
    ASSERT_EQ(requests.size(), 2u);
    const QJsonObject& ping = requests[0];
    EXPECT_EQ(ping[QStringLiteral("method")].toString(), QStringLiteral("POST"));
    EXPECT_EQ(ping[QStringLiteral("target")].toString(), QStringLiteral("/start/%1?key=%1").arg(kToken));
    EXPECT_EQ(WebService::header(ping, "content-length"), QStringLiteral("0"));
    EXPECT_TRUE(WebService::body(ping).isEmpty());
    const QJsonObject& end = requests[1];
    EXPECT_EQ(end[QStringLiteral("method")].toString(), QStringLiteral("POST"));
    EXPECT_EQ(end[QStringLiteral("target")].toString(), QStringLiteral("/end/%1?key=%1").arg(kToken));
    EXPECT_EQ(WebService::header(end, "content-type"), QStringLiteral("application/json"));
    EXPECT_TRUE(WebService::body(end) == document);
}

// A notifier nobody listens at, and one that takes the request and never answers: the run's status and the server's
// files are those of a run without one, each failure is one line naming scheme and host alone, and the silent one
// holds the run's end back by its 10 s time-out and no more. The start ping, sent beside the run, holds nothing up.
TEST_F(RunReportTest, notifierRefusedOrSilent_changesNeitherStatusNorFiles_andTellsNoToken)
{
    PyFtpServer ftp;
    const QByteArray content = randomBytes(300000, 42);
    writeTestFile(m_local, kCatalog, content);
    const QString refused
        = QStringLiteral("http://127.0.0.1:%1/end/%2?key=%2").arg(ScriptedFtpServer::closedPort()).arg(kToken);
    writeSettings(ftp, { { QStringLiteral("NotifyUrl"), refused } });
    const auto serverFiles
        = [&ftp] { return QDir(ftp.root()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); };

    const ProgramRun first = run();
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(ftp.fileContent(kCatalog) == content);
    EXPECT_EQ(serverFiles(), QStringList { kCatalog });
    EXPECT_EQ(
        first.err, QStringLiteral("Уведомление на http://127.0.0.1 не доставлено: сервер отказал в соединении.\n"));
    EXPECT_EQ(summary(first)[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));

    QTemporaryDir webFolder;
    WebService silent(webFolder.path(), WebService::Answer::Never);
    writeSettings(ftp,
        { { QStringLiteral("NotifyUrl"), silent.url(QStringLiteral("end")) },
            { QStringLiteral("NotifyStartUrl"), silent.url(QStringLiteral("start")) } });
    ASSERT_TRUE(QFile::remove(ftp.root() + u'/' + kCatalog));
    const ProgramRun second = run();
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(ftp.fileContent(kCatalog) == content);
    EXPECT_EQ(serverFiles(), QStringList { kCatalog });
    EXPECT_EQ(second.err,
        QStringLiteral("Уведомление на http://127.0.0.1 не доставлено: ответ не получен до конца выгрузки.\n"
                       "Уведомление на http://127.0.0.1 не доставлено: сервер не ответил за 10 с.\n"));
    EXPECT_EQ(lines(second.out), lines(first.out));
    EXPECT_EQ(summary(second)[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));
    EXPECT_EQ(silent.requests().size(), 2u);
    // The first run, with no wait at its end, stands for the run itself.
    EXPECT_GE(second.milliseconds, 10000);
    EXPECT_LE(second.milliseconds, first.milliseconds + 10000 + 2500) << first.milliseconds << " ms without the wait";
    // Both failures are in the transfer log, by scheme and host alone (summary() found no token there).
    const QString log = QString::fromUtf8(fileBytes(m_dir.filePath(QStringLiteral("upload.log"))));
    EXPECT_EQ(log.count(QStringLiteral("Уведомление на http://127.0.0.1 не доставлено")), 3) << log.toStdString();
}

// A system store of the test's own: a folder holding `authority` under its subject hash, as OpenSSL looks a certificate
// up, put over /etc/ssl/certs in a mount namespace of the program's own. Qt 6 looks for the system's certificates in a
// fixed list of folders (on Debian /etc/ssl/certs) and heeds neither SSL_CERT_FILE nor SSL_CERT_DIR, so nothing less
// stands for the system's store; the machine's own folder is never touched. The wrapper's command line, to be followed
// by the program's; empty when this machine cannot make such a namespace.
QStringList withSystemStore(const QString& folder, const TestCertificate& authority)
{
    if (!SystemCalls::runningAsRoot())
        return {};
    const QString name = QString::asprintf("%08lx.0", X509_subject_name_hash(authority.x509()));
    writeTestFile(folder, name, authority.certificatePem());
    const QStringList wrapper { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
        QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""), folder };
    QProcess probe;
    probe.start(wrapper.front(), wrapper.mid(1) << QStringLiteral("/bin/true"));
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    return wrapper;
}

// HTTPS to a service whose certificate an authority of the test's own signed: delivered when the system's store
// holds that authority, refused as untrusted when it does not (no question is asked, nothing else is trusted).
TEST_F(RunReportTest, httpsNotification_isDeliveredOnlyWhenTheSystemStoreHoldsItsAuthority)
{
    TestCertificate::Options authorityOptions;
    authorityOptions.commonName = QStringLiteral("Run report test authority");
    authorityOptions.authority = true;
    const TestCertificate authority(authorityOptions);
    const TestCertificate certificate(TestCertificate::Options {}, &authority);
    QTemporaryDir webFolder;
    QTemporaryDir storeFolder;
    const QStringList store = withSystemStore(storeFolder.path(), authority);
    if (store.isEmpty())
        GTEST_SKIP() << "needs root and a mount namespace of its own (unshare --mount)";
    WebService web(webFolder.path(), WebService::Answer::Ok, &certificate);
    PyFtpServer ftp;
    writeTestFile(m_local, kCatalog, randomBytes(50000, 44));
    writeSettings(ftp, { { QStringLiteral("NotifyUrl"), web.url(QStringLiteral("end"), "https") } });

    const ProgramRun trusted = run({}, store);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_EQ(trusted.err, QString());
    QByteArray document;
    summary(trusted, &document);
    std::vector<QJsonObject> requests = web.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][QStringLiteral("target")].toString(), QStringLiteral("/end/%1?key=%1").arg(kToken));
    EXPECT_TRUE(WebService::body(requests[0]) == document);

    const ProgramRun untrusted = run();
    EXPECT_EQ(untrusted.exitCode, 0) << untrusted.err.toStdString();
    EXPECT_TRUE(untrusted.err.startsWith(
        QStringLiteral("Уведомление на https://127.0.0.1 не доставлено: сертификат сервера не подтверждён")))
        << untrusted.err.toStdString();
    EXPECT_EQ(lines(untrusted.err).size(), 1) << untrusted.err.toStdString();
    summary(untrusted);
    EXPECT_EQ(web.requests().size(), 1u);
}

// An encrypted run names the TLS version its handshake agreed: TLS 1.3 where both offer it, 1.2 from a server that
// stops there.
struct TlsCase {
    const char* name;
    VsftpdServer::MaxTls maxTls;
    const char* version;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunReportTlsTest : public RunReportTest, public ::testing::WithParamInterface<TlsCase>
{
};

TEST_P(RunReportTlsTest, encryptedRun_reportsTlsAndTheAgreedVersion)
{
    QString reason;
    if (!VsftpdServer::available(&reason))
        GTEST_SKIP() << reason.toStdString();
    VsftpdServer ftp(VsftpdServer::Family::V4, GetParam().maxTls);
    const QByteArray content = randomBytes(400000, 45);
    writeTestFile(m_local, kCatalog, content);
    writeSettings(ftp);

    const ProgramRun r = run({ QStringLiteral("--trust"), ftp.certificate().fingerprint() });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(ftp.fileContent(kCatalog) == content);
    const QJsonObject root = summary(r);
    EXPECT_EQ(root[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));
    EXPECT_EQ(root[QStringLiteral("tls")], QJsonValue(true));
    EXPECT_EQ(root[QStringLiteral("tls_version")].toString(), QString::fromLatin1(GetParam().version));
    EXPECT_EQ(root[QStringLiteral("host")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(root[QStringLiteral("port")].toInt(), ftp.port());
    const QJsonObject file = onlyFile(root);
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), content.size());
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("size"));
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, RunReportTlsTest,
    ::testing::Values(TlsCase { "tls13", VsftpdServer::MaxTls::V13, "TLSv1.3" },
        TlsCase { "tls12", VsftpdServer::MaxTls::V12, "TLSv1.2" }),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// SIGTERM in the middle of a transfer: the summary says stopped with the shell's 143, the file it was sending is in it
// unfinished, and the end is still notified, with the very bytes of the summary.
TEST_F(RunReportTest, sigtermDuringTransfer_reportsStopped143_andIsStillNotified)
{
    const qsizetype size = 32 * 1024 * 1024;
    writeTestFile(m_local, kCatalog, randomBytes(size, 46));
    ScriptedFtpServer stalled([](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.answerFirstFileProbe();
        // Never read: the program's writes stall until it stops, which the server sees as ABOR.
        const auto data = s.acceptPassiveStore();
        s.expect("ABOR");
        s.control().waitForPeerClose();
    });
    QTemporaryDir webFolder;
    WebService web(webFolder.path(), WebService::Answer::Ok);
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(stalled.port()), QStringLiteral("anon"),
        QStringLiteral("Pw-stop-5b2e"), { { QStringLiteral("NotifyUrl"), web.url(QStringLiteral("end")) } });

    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(VETROLIST_EXE), uploadArguments({}));
    ASSERT_TRUE(process.waitForStarted());
    ProgramRun r;
    while (!r.out.contains(QStringLiteral("Выгрузка ") + kCatalog) && process.waitForReadyRead(20000))
        r.out += printedText(process.readAllStandardOutput());
    ASSERT_TRUE(r.out.contains(QStringLiteral("Выгрузка ") + kCatalog)) << r.out.toStdString();
    ASSERT_EQ(SystemCalls::sendSignal(process.processId(), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(20000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143);
    r.out += printedText(process.readAllStandardOutput());
    r.err = printedText(process.readAllStandardError());
    EXPECT_EQ(stalled.finish(), std::string());

    QByteArray document;
    const QJsonObject root = summary(r, &document);
    EXPECT_EQ(root[QStringLiteral("outcome")].toString(), QStringLiteral("stopped"));
    EXPECT_EQ(root[QStringLiteral("exit_status")].toInt(), 143);
    EXPECT_EQ(root[QStringLiteral("tls")], QJsonValue(false));
    const QJsonObject file = onlyFile(root);
    EXPECT_EQ(file[QStringLiteral("name")].toString(), kCatalog);
    EXPECT_EQ(file[QStringLiteral("size")].toInteger(), size);
    EXPECT_LT(file[QStringLiteral("bytes_sent")].toInteger(), size);
    EXPECT_EQ(file[QStringLiteral("attempts")].toInt(), 1);
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(false));
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("none"));
    EXPECT_EQ(file[QStringLiteral("text")].toString(), QStringLiteral("Выгрузка прервана."));
    const std::vector<QJsonObject> requests = web.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(WebService::body(requests[0]) == document);
}

// One data connection cut halfway, with retries on: the file arrives whole in a second attempt that continued the
// server's copy, and the summary counts both attempts, the byte it continued from and no more than one block twice.
// vsftpd over TLS, so that the cut is a cut TLS connection.
enum class RelayedServer { PureFtpd, Vsftpd };

std::string serverName(RelayedServer server)
{
    return server == RelayedServer::PureFtpd ? "pureftpd" : "vsftpd_tls";
}

void PrintTo(RelayedServer server, std::ostream* os)
{
    *os << serverName(server);
}

class RunReportResumeTest : public RunReportTest, public ::testing::WithParamInterface<RelayedServer>
{
};

TEST_P(RunReportResumeTest, dataCutOnce_reportsTwoAttemptsAndTheByteItResumedFrom)
{
    const bool tls = GetParam() == RelayedServer::Vsftpd;
    QString reason;
    if (!(tls ? VsftpdServer::available(&reason) : PureFtpdServer::available(&reason)))
        GTEST_SKIP() << reason.toStdString();
    std::unique_ptr<LocalFtpServer> ftp;
    if (tls)
        ftp = std::make_unique<VsftpdServer>();
    else
        ftp = std::make_unique<PureFtpdServer>();
    const QByteArray content = randomBytes(16 * 1024 * 1024 + 3, 47);
    writeTestFile(m_local, kCatalog, content);
    FaultRelay relay(ftp->port(), FaultRelay::Faults::dataCut(std::uint64_t(content.size() / 2)),
        tls ? &ftp->certificate() : nullptr);
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(relay.port()), ftp->user(), ftp->password(),
        { { QStringLiteral("Retries"), QStringLiteral("3") } });

    const ProgramRun r
        = run(tls ? QStringList { QStringLiteral("--trust"), ftp->certificate().fingerprint() } : QStringList());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(ftp->fileContent(kCatalog) == content);
    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Повтор через 2 с (попытка 1 из 3)..."))) << r.out.toStdString();
    const QJsonObject root = summary(r);
    EXPECT_EQ(root[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));
    const QJsonObject file = onlyFile(root);
    const qint64 size = content.size();
    const qint64 resumedFrom = file[QStringLiteral("resumed_from")].toInteger();
    const qint64 bytesSent = file[QStringLiteral("bytes_sent")].toInteger();
    EXPECT_EQ(file[QStringLiteral("attempts")].toInt(), 2);
    EXPECT_GT(resumedFrom, 0);
    EXPECT_LE(resumedFrom, size / 2);
    // What the server kept is not sent again: beyond the size, only what it lost at the cut, one block at most.
    EXPECT_GE(bytesSent, size);
    EXPECT_LE(bytesSent, size + 256 * 1024);
    EXPECT_TRUE(
        file[QStringLiteral("text")].toString().contains(QStringLiteral("(продолжено с байта %1)").arg(resumedFrom)))
        << file[QStringLiteral("text")].toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, RunReportResumeTest,
    ::testing::Values(RelayedServer::PureFtpd, RelayedServer::Vsftpd),
    [](const ::testing::TestParamInfo<RelayedServer>& info) { return serverName(info.param); });

// Where the server hashes (proftpd with mod_digest), its hash decides: the same bytes are skipped without the
// program's record of deliveries, even rebuilt with a new time, and other bytes of the same size and time are sent.
TEST_F(RunReportTest, skipWhereTheServerHashes_sameBytesSkipped_otherBytesOfTheSameSizeSent)
{
    QString reason;
    if (!ProftpdServer::available(&reason))
        GTEST_SKIP() << reason.toStdString();
    ProftpdServer ftp;
    const QByteArray first = randomBytes(700000, 48);
    const QString path = writeTestFile(m_local, kCatalog, first);
    writeSettings(ftp, { { QStringLiteral("SkipUnchanged"), QStringLiteral("1") } });
    const QString skipped = QStringLiteral("Файл %1 не изменился, пропущен.").arg(kCatalog);

    ProgramRun r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject file = onlyFile(summary(r));
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(false));
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("sha-256"));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), first.size());

    // The same bytes written anew, an hour later by their time, and no record of the delivery.
    ASSERT_TRUE(QFile::remove(m_dir.filePath(QStringLiteral("delivered.json"))));
    const QDateTime modified = QFileInfo(path).lastModified().addSecs(3600);
    {
        QFile rebuilt(path);
        ASSERT_TRUE(rebuilt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rebuilt.write(first);
        ASSERT_TRUE(rebuilt.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(lines(r.out).contains(skipped)) << r.out.toStdString();
    QJsonObject root = summary(r);
    EXPECT_EQ(root[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));
    file = onlyFile(root);
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(true));
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("sha-256"));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), 0);
    EXPECT_EQ(file[QStringLiteral("text")].toString(), skipped);
    // Neither sent nor tried, as the schema has it.
    EXPECT_EQ(file[QStringLiteral("attempts")].toInt(), 0);

    // Rebuilt with other bytes, its size and time as before.
    const QByteArray second = randomBytes(first.size(), 49);
    {
        QFile rebuilt(path);
        ASSERT_TRUE(rebuilt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rebuilt.write(second);
        ASSERT_TRUE(rebuilt.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(skipped)) << r.out.toStdString();
    EXPECT_TRUE(ftp.fileContent(kCatalog) == second);
    file = onlyFile(summary(r));
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(false));
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("sha-256"));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), second.size());
}

// Where the server cannot hash (vsftpd), only the program's own record of a verified delivery of this very file lets
// it be skipped: the same bytes put on the server by other means are sent once more, and a copy removed on the
// server is sent again.
TEST_F(RunReportTest, skipWithoutServerHashes_onlyAfterTheProgramsOwnVerifiedDelivery)
{
    QString reason;
    if (!VsftpdServer::available(&reason))
        GTEST_SKIP() << reason.toStdString();
    VsftpdServer ftp;
    const QByteArray content = randomBytes(500000, 50);
    writeTestFile(m_local, kCatalog, content);
    writeTestFile(ftp.root(), kCatalog, content);
    writeSettings(ftp);
    const QStringList options { QStringLiteral("--skip-unchanged"), QStringLiteral("--trust"),
        ftp.certificate().fingerprint() };
    const QString skipped = QStringLiteral("Файл %1 не изменился, пропущен.").arg(kCatalog);

    ProgramRun r = run(options);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(skipped)) << r.out.toStdString();
    QJsonObject file = onlyFile(summary(r));
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(false));
    EXPECT_EQ(file[QStringLiteral("verified")].toString(), QStringLiteral("size"));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), content.size());

    r = run(options);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(lines(r.out).contains(skipped)) << r.out.toStdString();
    file = onlyFile(summary(r));
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(true));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), 0);
    EXPECT_EQ(file[QStringLiteral("attempts")].toInt(), 0);

    ASSERT_TRUE(QFile::remove(ftp.root() + u'/' + kCatalog));
    r = run(options);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(skipped)) << r.out.toStdString();
    EXPECT_TRUE(ftp.fileContent(kCatalog) == content);
    file = onlyFile(summary(r));
    EXPECT_EQ(file[QStringLiteral("skipped")], QJsonValue(false));
    EXPECT_EQ(file[QStringLiteral("bytes_sent")].toInteger(), content.size());
}
} // namespace
