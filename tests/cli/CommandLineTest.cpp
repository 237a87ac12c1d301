// The command line as a scheduled job sees it: the real executable, started without a display, against a real
// FTP server on 127.0.0.1, with a data.ini of the test's own.
#include "BuildConfig.h"
#include "CommandCheck.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "base/RunLock.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsStore.h"
#include "upload/RunTexts.h"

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
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
// What the program printed, with its lines ended by LF alone (on Windows it ends them with CR LF).
QString printedText(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray commandLine; // /proc/PID/cmdline while it ran
};

QStringList lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_local = m_dir.filePath(QStringLiteral("catalogs"));
        ASSERT_TRUE(QDir().mkpath(m_local));
        m_ini = m_dir.filePath(QStringLiteral("data.ini"));
    }

    // A data.ini aimed at the test server, with a password no output may show.
    void writeSettings(const QString& address, const QString& password, const QString& remoteDir = QString(),
        const QString& folder = {})
    {
        Settings s = SettingsStore::defaults();
        s.ipFtp = address;
        s.userFtp = m_server.user();
        s.passPlain = password;
        s.dirFtp = remoteDir;
        s.fileFilter = QStringLiteral("WP_Kat_god.zip, WP_Kat_tek.zip, extra.bin");
        s.passiv = true;
        s.dirLocal = folder.isNull() ? m_local : folder;
        SettingsStore(m_ini, QStringLiteral(BUILD_SCRAMBLE_KEY)).save(s);
        // These runs expect the first fault to end them; retries have tests of their own.
        setRetries(0);
    }
    void setRetries(int retries)
    {
        ProfileFile file(m_ini);
        file.writeString(QStringLiteral("FTP"), QStringLiteral("Retries"), QString::number(retries));
        file.updateFile();
    }
    void writeGoodSettings() { writeSettings(m_server.address(), m_server.password()); }

    ProgramRun run(const QStringList& arguments, bool passSettings = true)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A scheduled job has no display at all.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        QStringList all = arguments;
        if (passSettings)
            all << QStringLiteral("--settings") << m_ini;
        process.start(QStringLiteral(VETROLIST_EXE), all);
        ProgramRun result;
        if (!process.waitForStarted())
            return result;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        if (cmdline.open(QIODevice::ReadOnly))
            result.commandLine = cmdline.readAll();
        process.waitForFinished(120000);
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = printedText(process.readAllStandardOutput());
        result.err = printedText(process.readAllStandardError());
        return result;
    }

    QTemporaryDir m_dir;
    PyFtpServer m_server;
    QString m_local;
    QString m_ini;
};

TEST_F(CommandLineTest, uploadWithoutDisplay_sendsEveryListedFileWithTheWindowsTexts)
{
    const QByteArray god = randomBytes(3 * 1024 * 1024 + 17, 1);
    const QByteArray tek = randomBytes(1000, 2);
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), god);
    writeTestFile(m_local, QStringLiteral("WP_Kat_tek.zip"), tek);
    writeTestFile(m_local, QStringLiteral("readme.txt"), "not listed");
    const QString password = m_server.password();
    writeGoodSettings();

    const ProgramRun listed = run({ QStringLiteral("--list") });
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList captions = lines(listed.out);
    ASSERT_EQ(captions.size(), 2);

    const ProgramRun sent = run({ QStringLiteral("--upload") });
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_EQ(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")), god);
    EXPECT_EQ(m_server.fileContent(QStringLiteral("WP_Kat_tek.zip")), tek);
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("readme.txt")).isEmpty());

    // The window's texts in the list's order; nothing on standard error (it is no terminal here).
    QStringList expected { QStringLiteral("Подключение прошло успешно!!!") };
    for (const QString& caption : captions) {
        const QString name = caption.section(u' ', 0, 0);
        expected << QStringLiteral("Выгрузка ") + name << QStringLiteral("Файл %1 успешно выгружен!").arg(name);
    }
    expected << QStringLiteral("Успешно выгружено!!!");
    EXPECT_EQ(lines(sent.out), expected);
    EXPECT_EQ(sent.err, QString());

    for (const ProgramRun& r : { listed, sent }) {
        EXPECT_FALSE(r.out.contains(password));
        EXPECT_FALSE(r.err.contains(password));
        // Read while the program ran, when it was still there to be read.
        EXPECT_FALSE(QString::fromUtf8(r.commandLine).contains(password));
    }
}

TEST_F(CommandLineTest, terminal_getsOneProgressLineRewrittenInPlace)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(8 * 1024 * 1024, 12));
    writeGoodSettings();
    // script(1) gives the program a terminal for both of its output streams.
    QProcess process;
    process.start(QStringLiteral("script"),
        { QStringLiteral("-qec"),
            QStringLiteral("'%1' --upload --settings '%2'").arg(QStringLiteral(VETROLIST_EXE), m_ini),
            QStringLiteral("/dev/null") });
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString seen = printedText(process.readAllStandardOutput());
    EXPECT_TRUE(seen.contains(QStringLiteral("\r\x1b[KWP_Kat_god.zip: 100% (8388608 из 8388608 байт)")))
        << seen.toStdString();
    // The line is cleared before the next status text, which starts a line of its own.
    EXPECT_TRUE(seen.contains(QStringLiteral("\r\x1b[KФайл WP_Kat_god.zip успешно выгружен!"))) << seen.toStdString();
}

TEST_F(CommandLineTest, namedFiles_onlyThoseAreSentInListOrder)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(5000, 3));
    writeTestFile(m_local, QStringLiteral("WP_Kat_tek.zip"), randomBytes(6000, 4));
    writeTestFile(m_local, QStringLiteral("extra.bin"), randomBytes(7000, 5));
    writeGoodSettings();
    QStringList order;
    for (const QString& caption : lines(run({ QStringLiteral("--list") }).out))
        order << caption.section(u' ', 0, 0);
    ASSERT_EQ(order.size(), 3);

    // Named in reverse list order, the last one left out.
    const ProgramRun sent = run({ QStringLiteral("--upload"), order[1], order[0] });
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    const QStringList out = lines(sent.out);
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(out[1], QStringLiteral("Выгрузка ") + order[0]);
    EXPECT_EQ(out[3], QStringLiteral("Выгрузка ") + order[1]);
    EXPECT_TRUE(m_server.fileContent(order[2]).isEmpty());
    EXPECT_FALSE(m_server.fileContent(order[0]).isEmpty());
}

TEST_F(CommandLineTest, connectionTest_printsTheWindowsText)
{
    writeGoodSettings();
    const ProgramRun passed = run({ QStringLiteral("--test") });
    EXPECT_EQ(passed.exitCode, 0);
    EXPECT_EQ(passed.out, QStringLiteral("Успешно!!!\n"));
    EXPECT_EQ(passed.err, QString());
}

// What goes wrong on the server's side is a failure (1) with the window's red text on standard error alone; what
// is wrong before anything is sent is bad usage (2). Neither writes anything.
struct ExitCase {
    const char* name;
    QStringList arguments;
    // Spoils the good settings.
    std::function<void(CommandLineTest&)> spoil;
    int exitCode;
    QString errorText; // contained in standard error
};

class CommandLineExitTest : public CommandLineTest, public ::testing::WithParamInterface<int>
{
public:
    void writeWith(
        const QString& address, const QString& password, const QString& dir = QString(), const QString& folder = {})
    {
        writeSettings(address, password, dir, folder);
    }
    PyFtpServer& server() { return m_server; }
    const QString& local() const { return m_local; }
    const QString& ini() const { return m_ini; }
    static std::vector<ExitCase> cases();
};

std::vector<ExitCase> CommandLineExitTest::cases()
{
    const QString upload = QStringLiteral("--upload");
    return {
        { "allSent", { upload }, nullptr, 0, {} },
        { "wrongPassword", { upload },
            [](CommandLineTest& t) {
                auto& self = static_cast<CommandLineExitTest&>(t);
                self.writeWith(self.server().address(), QStringLiteral("wrong"));
            },
            1, QStringLiteral("Неверное Логин или Пароль.") },
        { "missingRemoteDirectory", { upload },
            [](CommandLineTest& t) {
                auto& self = static_cast<CommandLineExitTest&>(t);
                self.writeWith(self.server().address(), self.server().password(), QStringLiteral("no-such-dir"));
            },
            1, QStringLiteral("Удаленный каталог не существует.") },
        { "refusedPort", { upload },
            [](CommandLineTest& t) {
                auto& self = static_cast<CommandLineExitTest&>(t);
                self.writeWith(
                    QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort()), self.server().password());
            },
            1, QStringLiteral("Не удалось подключиться к серверу.") },
        { "unknownOption", { upload, QStringLiteral("--fast") }, nullptr, 2, QStringLiteral("--fast") },
        { "unknownName", { upload, QStringLiteral("WP_Kat_god.zip"), QStringLiteral("other.zip") }, nullptr, 2,
            QStringLiteral("other.zip") },
        { "missingFolder", { upload },
            [](CommandLineTest& t) {
                auto& self = static_cast<CommandLineExitTest&>(t);
                self.writeWith(self.server().address(), self.server().password(), QString(),
                    self.local() + QStringLiteral("/gone"));
            },
            2, QStringLiteral("не существует") },
        { "portTextNoNumber", { upload },
            [](CommandLineTest& t) {
                auto& self = static_cast<CommandLineExitTest&>(t);
                self.writeWith(QStringLiteral("127.0.0.1:21x"), self.server().password());
            },
            2, QStringLiteral("порт \"21x\" не является числом.") },
        { "settingsMissing", { upload },
            [](CommandLineTest& t) { QFile::remove(static_cast<CommandLineExitTest&>(t).ini()); }, 2,
            QStringLiteral("не найден") },
        { "settingsGarbage", { upload },
            [](CommandLineTest& t) {
                writeTestFile(QFileInfo(static_cast<CommandLineExitTest&>(t).ini()).path(), QStringLiteral("data.ini"),
                    randomBytes(4096, 9).replace('[', 'x'));
            },
            2, QStringLiteral("[FTP]") },
        { "settingsAFolder", { upload },
            [](CommandLineTest& t) {
                const QString ini = static_cast<CommandLineExitTest&>(t).ini();
                QFile::remove(ini);
                QDir().mkpath(ini);
            },
            2, QStringLiteral("не является файлом настроек") },
        { "noAction", {}, nullptr, 2, QStringLiteral("--upload") },
        // Mistyped actions and stray words: usage errors, never a window (the run has no display).
        { "singleDashUpload", { QStringLiteral("-upload") }, nullptr, 2, QStringLiteral("-upload") },
        { "bareWordUpload", { QStringLiteral("upload") }, nullptr, 2, QStringLiteral("upload") },
        { "nameBeforeUpload", { QStringLiteral("WP_Kat_god.zip"), upload }, nullptr, 2,
            QStringLiteral("WP_Kat_god.zip") },
        // How options combine: one action, names only for --upload, a value for each option that takes one, and
        // after "--" only names, however they look.
        { "twoActions", { upload, QStringLiteral("--list") }, nullptr, 2,
            QStringLiteral("Параметр --list нельзя сочетать с другим действием.") },
        { "nameWithList", { QStringLiteral("--list"), QStringLiteral("WP_Kat_god.zip") }, nullptr, 2,
            QStringLiteral("Лишний аргумент: WP_Kat_god.zip") },
        { "summaryEmpty", { upload, QStringLiteral("--summary=") }, nullptr, 2,
            QStringLiteral("После --summary нужно имя файла.") },
        { "summaryWithTest", { QStringLiteral("--test"), QStringLiteral("--summary"), QStringLiteral("-") }, nullptr, 2,
            QStringLiteral("--skip-unchanged нужны только для --upload") },
        { "optionAfterDoubleDash", { QStringLiteral("--list"), QStringLiteral("--"), QStringLiteral("--fast") },
            nullptr, 2, QStringLiteral("Лишний аргумент: --fast") },
        // The export left no catalog in the folder: nothing to send is a failure, not a success.
        { "emptyList", { upload },
            [](CommandLineTest& t) {
                QFile::remove(static_cast<CommandLineExitTest&>(t).local() + QStringLiteral("/WP_Kat_god.zip"));
            },
            1, QStringLiteral("Нет файлов для выгрузки.") },
        { "trustNotAFingerprint", { upload, QStringLiteral("--trust"), QStringLiteral("abc") }, nullptr, 2,
            QStringLiteral("64 шестнадцатеричных цифр") },
        // The run adds "--settings FILE": the option after "--trust" is taken as its value, and is no fingerprint.
        { "trustWithoutValue", { upload, QStringLiteral("--trust") }, nullptr, 2,
            QStringLiteral("64 шестнадцатеричных цифр") },
        { "trustWithList", { QStringLiteral("--list"), QStringLiteral("--trust=") + QString(64, u'a') }, nullptr, 2,
            QStringLiteral("--trust") },
        // A certificate to trust on a session told never to encrypt: refused before any connection, so the password
        // cannot cross in clear.
        { "trustWithTlsModeOff", { upload, QStringLiteral("--trust"), QString(64, u'a') },
            [](CommandLineTest& t) {
                QFile ini(static_cast<CommandLineExitTest&>(t).ini());
                if (ini.open(QIODevice::Append))
                    ini.write("TlsMode=0\n");
            },
            2, QStringLiteral("TlsMode=0") },
    };
}

TEST_P(CommandLineExitTest, exitStatusAndText)
{
    const ExitCase c = cases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    const QByteArray content = randomBytes(20000, 6);
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), content);
    writeGoodSettings();
    if (c.spoil)
        c.spoil(*this);
    QFile ini(m_ini);
    const QByteArray iniBefore = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    ini.close();

    const ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (c.exitCode == 0) {
        EXPECT_EQ(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")), content);
        return;
    }
    EXPECT_TRUE(r.err.contains(c.errorText)) << r.err.toStdString();
    // The red text goes to standard error, never to standard output.
    EXPECT_FALSE(r.out.contains(c.errorText)) << r.out.toStdString();
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")).isEmpty());
    if (ini.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(ini.readAll(), iniBefore);
    }
    // Nothing new beside data.ini but, after a run that reached the server, its transfer log.
    const QStringList beside = QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    for (const QString& name : beside)
        EXPECT_TRUE(name == QLatin1String("catalogs") || name == QLatin1String("data.ini")
            || ((name == QLatin1String("upload.log") || name == QLatin1String("upload.lock")) && c.exitCode == 1))
            << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineExitTest, ::testing::Range(0, int(CommandLineExitTest::cases().size())),
    [](const ::testing::TestParamInfo<int>& info) {
        return std::string(CommandLineExitTest::cases()[std::size_t(info.param)].name);
    });

// The command line never asks: an unknown certificate fails with its fingerprint printed; "--trust" with that
// fingerprint accepts it and stores it as TlsCert, the only key written; later runs need no "--trust".
TEST_F(CommandLineTest, tlsServer_unknownCertificateFailsUntilTrustedByFingerprintThenIsStored)
{
    PyFtpServer tls(PyFtpServer::Security::Tls);
    const QByteArray content = randomBytes(50000, 8);
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), content);
    writeSettings(tls.address(), tls.password());
    const auto iniBytes = [this] {
        QFile ini(m_ini);
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    };
    const QByteArray before = iniBytes();
    const QString fingerprint = tls.certificate().fingerprint();

    const ProgramRun refused = run({ QStringLiteral("--upload") });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(fingerprint)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Сертификат сервера не принят."))) << refused.err.toStdString();
    EXPECT_EQ(iniBytes(), before);
    EXPECT_TRUE(tls.fileContent(QStringLiteral("WP_Kat_god.zip")).isEmpty());

    const ProgramRun otherTrusted = run({ QStringLiteral("--test"), QStringLiteral("--trust"), QString(64, u'0') });
    EXPECT_EQ(otherTrusted.exitCode, 1);
    EXPECT_EQ(iniBytes(), before);

    // Colons and capitals as people copy a fingerprint from elsewhere.
    QString typed;
    for (qsizetype i = 0; i < fingerprint.size(); i += 2)
        typed += (i ? QStringLiteral(":") : QString()) + fingerprint.mid(i, 2).toUpper();
    const ProgramRun trusted = run({ QStringLiteral("--upload"), QStringLiteral("--trust"), typed });
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_EQ(tls.fileContent(QStringLiteral("WP_Kat_god.zip")), content);
    EXPECT_EQ(iniBytes(), before + "TlsCert=" + fingerprint.toLatin1() + "\n");

    const ProgramRun again = run({ QStringLiteral("--test") });
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, QStringLiteral("Успешно!!!\n"));

    // Another certificate: the warning, its fingerprint, and the stored one stays.
    tls.restart(TestCertificate());
    const ProgramRun changed = run({ QStringLiteral("--test") });
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.err.contains(QStringLiteral("Внимание: сертификат сервера изменился!")));
    EXPECT_TRUE(changed.err.contains(tls.certificate().fingerprint()));
    EXPECT_EQ(iniBytes(), before + "TlsCert=" + fingerprint.toLatin1() + "\n");
}

// A scheduled run stopped by the system: the transfer ends at once, the session is closed, and the status tells
// which signal it was.
class CommandLineSignalTest : public CommandLineTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CommandLineSignalTest, signalDuringTransfer_endsTheRunCleanly)
{
    const int signal = GetParam();
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(32 * 1024 * 1024, 8));
    ScriptedFtpServer stalled([](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD ");
        s.reply("250 ok");
        s.answerFirstFileProbe();
        // The data is never read, so the client's writes stall until it stops.
        const auto data = s.acceptPassiveStore();
        // The stop reaches the server as ABOR, not only as a dropped connection: else the script fails here with
        // "the client closed the connection". Left unanswered, it costs the client its short wait for the reply.
        s.expect("ABOR");
        s.control().waitForPeerClose();
    });
    // A directory of its own: an empty one sends no CWD at all.
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(stalled.port()), QStringLiteral("p"), QStringLiteral("in"));

    QProcess process;
    process.start(QStringLiteral(VETROLIST_EXE), { QStringLiteral("--upload"), QStringLiteral("--settings"), m_ini });
    ASSERT_TRUE(process.waitForStarted());
    QString out;
    while (!out.contains(QStringLiteral("Выгрузка WP_Kat_god.zip")) && process.waitForReadyRead(20000))
        out += printedText(process.readAllStandardOutput());
    ASSERT_TRUE(out.contains(QStringLiteral("Выгрузка WP_Kat_god.zip"))) << out.toStdString();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(SystemCalls::sendSignal(process.processId(), signal), 0);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + signal);
    EXPECT_TRUE(printedText(process.readAllStandardError()).contains(QStringLiteral("Выгрузка прервана.")));
    // The session was closed: the server saw ABOR, then the connection go.
    EXPECT_EQ(stalled.finish(), std::string());
    // Only the temporary file was being written; the catalog's own name was never touched.
    const std::vector<std::string> commands = stalled.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "ABOR");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR .WP_Kat_god.zip.part"), commands.end());
    EXPECT_EQ(firstTouchOfName(commands, "WP_Kat_god.zip"), std::string());
}

// A scheduled run waiting to try again: the pause is printed like any status, and a signal ends it at once.
TEST_P(CommandLineSignalTest, signalDuringAPause_endsTheRunWithinASecond)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), "catalog");
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort()), QStringLiteral("p"));
    setRetries(3);

    QProcess process;
    process.start(QStringLiteral(VETROLIST_EXE), { QStringLiteral("--upload"), QStringLiteral("--settings"), m_ini });
    ASSERT_TRUE(process.waitForStarted());
    const QString pause = QStringLiteral("Повтор через 2 с (попытка 1 из 3)...\n");
    QString out;
    while (!out.contains(pause) && process.waitForReadyRead(20000))
        out += printedText(process.readAllStandardOutput());
    ASSERT_TRUE(out.contains(pause)) << out.toStdString();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(SystemCalls::sendSignal(process.processId(), GetParam()), 0);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(process.exitCode(), 128 + GetParam());
    EXPECT_TRUE(printedText(process.readAllStandardError()).contains(QStringLiteral("Выгрузка прервана.")));
}

INSTANTIATE_TEST_SUITE_P(Signals, CommandLineSignalTest, ::testing::Values(SIGINT, SIGTERM, SystemCalls::hangUpSignal),
    [](const ::testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
    });

TEST_F(CommandLineTest, helpAndVersion_needNoSettings)
{
    const ProgramRun help = run({ QStringLiteral("--help") }, false);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--upload")));
    const ProgramRun version = run({ QStringLiteral("--version") }, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("vetrolist " BUILD_APP_VERSION "\n"));
}

// As in GNU tools: -V is --version, and help or version win over everything else given, bad options included.
TEST_F(CommandLineTest, helpAndVersion_winOverOtherOptions)
{
    const ProgramRun shortVersion = run({ QStringLiteral("-V") }, false);
    EXPECT_EQ(shortVersion.exitCode, 0);
    EXPECT_EQ(shortVersion.out, QStringLiteral("vetrolist " BUILD_APP_VERSION "\n"));
    for (const QStringList& arguments : { QStringList { QStringLiteral("--upload"), QStringLiteral("--help") },
             QStringList { QStringLiteral("-upload"), QStringLiteral("-h") } }) {
        const ProgramRun help = run(arguments, false);
        EXPECT_EQ(help.exitCode, 0) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(help.out.contains(QStringLiteral("-V, --version")));
    }
}

// A stalled server holds the first run inside its transfer while the test does something beside it.
struct StalledRun {
    ScriptedFtpServer server { [](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        s.answerFirstFileProbe();
        const auto data = s.acceptPassiveStore();
        s.control().waitForPeerClose();
    } };
    QProcess process;

    bool start(const QStringList& arguments)
    {
        process.start(QStringLiteral(VETROLIST_EXE), arguments);
        if (!process.waitForStarted())
            return false;
        QString out;
        while (!out.contains(QStringLiteral("Выгрузка WP_Kat_god.zip")) && process.waitForReadyRead(20000))
            out += printedText(process.readAllStandardOutput());
        return out.contains(QStringLiteral("Выгрузка WP_Kat_god.zip"));
    }
};

// Two scheduled runs over one settings folder: the second does not start while the first holds the lock.
TEST_F(CommandLineTest, secondRunWhileOneIsGoing_exitsBusyAndSendsNothing)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(32 * 1024 * 1024, 8));
    StalledRun first;
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(first.server.port()), QStringLiteral("p"), QStringLiteral("in"));
    ASSERT_TRUE(first.start({ QStringLiteral("--upload"), QStringLiteral("--settings"), m_ini }));

    QElapsedTimer clock;
    clock.start();
    const ProgramRun second = run({ QStringLiteral("--upload") });
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(second.exitCode, 75);
    EXPECT_TRUE(second.err.contains(QStringLiteral("Выгрузка уже выполняется."))) << second.err.toStdString();
    EXPECT_EQ(second.out, QString());

    ASSERT_EQ(SystemCalls::sendSignal(first.process.processId(), SIGTERM), 0);
    ASSERT_TRUE(first.process.waitForFinished(20000));
    EXPECT_EQ(first.process.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(first.server.finish(), std::string());
    // Released with the process: the next run starts.
    EXPECT_EQ(run({ QStringLiteral("--list") }).exitCode, 0);
}

// The lock belongs to the settings file itself: a run that reaches data.ini through a symbolic link, to the file or
// to its folder, meets the lock a run through the real path holds (here the test's own), and sends nothing.
TEST_F(CommandLineTest, settingsThroughSymbolicLink_meetTheLockOfTheFileItself)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(20000, 4));
    writeGoodSettings();
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString fileLink = QDir(elsewhere).filePath(QStringLiteral("linked.ini"));
    const QString folderLink = QDir(elsewhere).filePath(QStringLiteral("linked-folder"));
    if (!QFile::link(m_ini, fileLink) || !QFileInfo(fileLink).isSymbolicLink()
        || !QFile::link(m_dir.path(), folderLink))
        GTEST_SKIP() << "no symbolic links here";
    const std::unique_ptr<RunLock> held = RunLock::tryAcquire(RunLock::besideSettings(m_ini));
    ASSERT_TRUE(held);

    for (const QString& settings : { fileLink, QDir(folderLink).filePath(QStringLiteral("data.ini")) }) {
        SCOPED_TRACE(settings.toStdString());
        QElapsedTimer clock;
        clock.start();
        const ProgramRun r = run({ QStringLiteral("--upload"), QStringLiteral("--settings"), settings }, false);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(r.exitCode, 75) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(RunTexts::busyText())) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")).isEmpty());
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("linked-folder"), QStringLiteral("linked.ini") }));
}

// A lock file that cannot be opened (a folder, or a link that goes nowhere, under its name) is a failure of its own,
// never taken for a run in progress; nothing is sent.
TEST_F(CommandLineTest, lockPathThatCannotBeOpened_failsWithItsReason_andSendsNothing)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(20000, 4));
    writeGoodSettings();
    const QString lock = m_dir.filePath(QStringLiteral("upload.lock"));
    const std::vector<std::pair<const char*, std::function<bool()>>> spoilers {
        { "folder", [&] { return QDir().mkpath(lock); } },
        { "dangling link",
            [&] {
                return QDir(lock).removeRecursively() && QFile::link(m_dir.filePath(QStringLiteral("gone")), lock)
                    && QFileInfo(lock).isSymbolicLink();
            } },
    };
    for (const auto& [name, spoil] : spoilers) {
        SCOPED_TRACE(name);
        if (!spoil()) {
            // No symbolic links here.
            EXPECT_STREQ(name, "dangling link");
            continue;
        }
        const ProgramRun r = run({ QStringLiteral("--upload") });
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("Не удалось открыть файл блокировки ") + QDir::toNativeSeparators(lock)))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(RunTexts::busyText())) << r.err.toStdString();
        EXPECT_TRUE(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("gone"))));
}

// A reader that went away or a closed standard output never ends an upload; the status says how it went.
TEST_F(CommandLineTest, closedStandardOutput_uploadCompletes)
{
    const QByteArray content = randomBytes(200000, 5);
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), content);
    writeGoodSettings();
    for (const char* redirect : { ">&-", "| head -c 1 >/dev/null; exit ${PIPESTATUS[0]}" }) {
        QProcess shell;
        shell.start(QStringLiteral("bash"),
            { QStringLiteral("-c"), QStringLiteral("\"$0\" --upload --settings \"$1\" %1").arg(QLatin1String(redirect)),
                QStringLiteral(VETROLIST_EXE), m_ini });
        ASSERT_TRUE(shell.waitForFinished(60000));
        EXPECT_EQ(shell.exitCode(), 0) << redirect << shell.readAllStandardError().toStdString();
        EXPECT_EQ(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")), content);
    }
}

// upload.log planted as a link to another file: that file stays as it was, and the run says so on standard error.
TEST_F(CommandLineTest, logAsSymbolicLink_isRefusedAndReported)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(1000, 3));
    writeGoodSettings();
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    writeTestFile(m_dir.path(), QStringLiteral("victim.txt"), "untouched\n");
    const QString log = m_dir.filePath(QStringLiteral("upload.log"));
    ASSERT_TRUE(QFile::link(victim, log));

    const ProgramRun r = run({ QStringLiteral("--upload") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched\n"));
    EXPECT_EQ(r.err.count(QStringLiteral("Журнал выгрузки")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(log))) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(log).isSymLink());
}

TEST_F(CommandLineTest, existingOpenLog_isTightenedToOwnerOnly)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(1000, 3));
    writeGoodSettings();
    const QString log = m_dir.filePath(QStringLiteral("upload.log"));
    writeTestFile(m_dir.path(), QStringLiteral("upload.log"), "older line\n");
    ASSERT_TRUE(QFile::setPermissions(
        log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    const ProgramRun r = run({ QStringLiteral("--upload") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(SystemCalls::ownerOnly(log));
    EXPECT_EQ(r.err, QString());
}
} // namespace

namespace
{
// The summary a run leaves: valid against the schema in docs/, with the outcome and exit status the run had, and
// neither the password nor the notification address's secret anywhere in what the run wrote.
struct SummaryCase {
    const char* name;
    const char* outcome;
    int exitCode;
};

class CommandLineSummaryTest : public CommandLineTest, public ::testing::WithParamInterface<SummaryCase>
{
protected:
    static QString validation(const QString& path)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(TEST_SUPPORT_DIR "/validate_json.py"), QStringLiteral(RUN_SUMMARY_SCHEMA), path });
        python.waitForFinished(30000);
        return python.exitCode() == 0 ? QString() : QString::fromUtf8(python.readAllStandardOutput());
    }
};

TEST_P(CommandLineSummaryTest, eachOutcomeLeavesAValidSummaryWithoutSecrets)
{
    const SummaryCase& c = GetParam();
    const QByteArray content = randomBytes(150000, 31);
    const std::string outcome = c.outcome;
    if (outcome != "nothing")
        writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), content);
    writeSettings(m_server.address(), m_server.password(), outcome == "failed" ? QStringLiteral("missing") : QString());
    // A notifier nobody listens at, its address carrying a token: the failure is told, the token never.
    ProfileFile ini(m_ini);
    ini.writeString(QStringLiteral("FTP"), QStringLiteral("NotifyUrl"),
        QStringLiteral("http://127.0.0.1:%1/ping/Tok-5e1d9a?key=Tok-5e1d9a").arg(ScriptedFtpServer::closedPort()));
    ini.updateFile();
    std::unique_ptr<RunLock> held;
    if (outcome == "busy")
        held = RunLock::tryAcquire(RunLock::besideSettings(m_ini));
    const QString summary = m_dir.filePath(QStringLiteral("summary.json"));

    const ProgramRun r = run({ QStringLiteral("--upload"), QStringLiteral("--summary"), summary });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    QFile file(summary);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    EXPECT_EQ(validation(summary), QString());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFileDevice::Permissions());
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    EXPECT_EQ(root.value(QStringLiteral("outcome")).toString().toStdString(), outcome);
    EXPECT_EQ(root.value(QStringLiteral("exit_status")).toInt(), c.exitCode);
    const QJsonArray files = root.value(QStringLiteral("files")).toArray();
    if (outcome == "sent") {
        ASSERT_EQ(files.size(), 1);
        const QJsonObject sent = files[0].toObject();
        EXPECT_EQ(sent.value(QStringLiteral("size")).toInteger(), content.size());
        EXPECT_EQ(sent.value(QStringLiteral("bytes_sent")).toInteger(), content.size());
        EXPECT_EQ(sent.value(QStringLiteral("attempts")).toInt(), 1);
        EXPECT_EQ(sent.value(QStringLiteral("verified")).toString(), QStringLiteral("size"));
        EXPECT_EQ(
            sent.value(QStringLiteral("text")).toString(), QStringLiteral("Файл WP_Kat_god.zip успешно выгружен!"));
    }
    for (const QByteArray& written : { document, r.out.toUtf8(), r.err.toUtf8() }) {
        EXPECT_FALSE(written.contains(m_server.password().toUtf8()));
        EXPECT_FALSE(written.contains("Tok-5e1d9a"));
    }
    EXPECT_TRUE(r.err.contains(QStringLiteral("http://127.0.0.1"))) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CommandLineSummaryTest,
    ::testing::Values(SummaryCase { "sent", "sent", 0 }, SummaryCase { "failed", "failed", 1 },
        SummaryCase { "busy", "busy", 75 }, SummaryCase { "nothing", "nothing", 1 }),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// "--summary -": the document alone on standard output, the status texts on standard error.
TEST_F(CommandLineTest, summaryToStandardOutput_movesTheStatusToStandardError)
{
    writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(30000, 32));
    writeGoodSettings();
    const ProgramRun r = run({ QStringLiteral("--upload"), QStringLiteral("--summary"), QStringLiteral("-") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(document.object().value(QStringLiteral("outcome")).toString(), QStringLiteral("sent"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Успешно выгружено!!!"))) << r.err.toStdString();
}

// Skipped when the server holds the same bytes: pyftpdlib has no hash, so the program's record of its own verified
// delivery decides; a copy removed on the server, or a local file rewritten with its size and time put back, is
// sent again.
TEST_F(CommandLineTest, skipUnchanged_onlyAfterAVerifiedDeliveryOfThisVeryFile)
{
    const QString path = writeTestFile(m_local, QStringLiteral("WP_Kat_god.zip"), randomBytes(40000, 33));
    writeGoodSettings();
    const QStringList upload { QStringLiteral("--upload"), QStringLiteral("--skip-unchanged") };
    const QString skipped = QStringLiteral("Файл WP_Kat_god.zip не изменился, пропущен.");

    ProgramRun r = run(upload);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(skipped));
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("delivered.json"))));
    r = run(upload);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(skipped)) << r.out.toStdString();

    ASSERT_TRUE(QFile::remove(m_server.root() + QStringLiteral("/WP_Kat_god.zip")));
    r = run(upload);
    EXPECT_FALSE(r.out.contains(skipped)) << r.out.toStdString();
    QFile sentFile(path);
    ASSERT_TRUE(sentFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")) == sentFile.readAll());

    // Same size, same modification time, other bytes.
    const QDateTime modified = QFileInfo(path).lastModified();
    const QByteArray rewritten = randomBytes(40000, 34);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(rewritten);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    r = run(upload);
    EXPECT_FALSE(r.out.contains(skipped)) << r.out.toStdString();
    EXPECT_TRUE(m_server.fileContent(QStringLiteral("WP_Kat_god.zip")) == rewritten);
}
} // namespace
