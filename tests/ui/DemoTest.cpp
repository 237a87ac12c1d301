// The demo without a screen: scripts/demo.py sets up its server, sample catalogs and data.ini exactly as for
// `scripts/run.sh --demo`, and the main window is driven offscreen on that data.ini.
#include "BuildConfig.h"
#include "ClientSetting.h"
#include "base/AppError.h"
#include "catalog/CatalogScan.h"
#include "settings/SettingsStore.h"
#include "ui/mainform.h"
#include "upload/ClientSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace
{

// The running demo set-up: "name=value" lines printed by demo.py --prepare-only, server kept until stdin closes.
class PreparedDemo
{
public:
    QHash<QString, QString> paths;
    QProcess process;

    // Starts the set-up in folder; returns an error text, or an empty one when it is ready.
    QString start(const QString& folder)
    {
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments({ QStringLiteral(DEMO_SCRIPT), QStringLiteral("--build"), QStringLiteral(DEMO_BUILD_DIR),
            QStringLiteral("--prepare-only"), folder, QStringLiteral("--lifetime"), QStringLiteral("300") });
        process.start();
        if (!process.waitForStarted(10000))
            return QStringLiteral("cannot start demo.py");
        QDeadlineTimer deadline(60000);
        while (!paths.contains(QStringLiteral("ready"))) {
            if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))
                return QStringLiteral("demo.py ended or hung before it was ready: ")
                    + QString::fromUtf8(process.readAllStandardError());
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                paths.insert(eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1));
            }
        }
        return {};
    }

    QString path(const char* name) const { return paths.value(QString::fromLatin1(name)); }
    qint64 serverPid() const { return path("server_pid").toLongLong(); }

    ~PreparedDemo()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

// True while the process exists and is not a zombie waiting to be reaped.
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

class DemoTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    PreparedDemo m_demo;
    Settings m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString error = m_demo.start(m_dir.filePath(QStringLiteral("demo")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_settings = SettingsStore(m_demo.path("ini"), QStringLiteral(BUILD_SCRAMBLE_KEY)).load();
    }

    void cleanupTestCase()
    {
        // Closing the demo's standard input ends it, and the server with it.
        const qint64 server = m_demo.serverPid();
        if (server == 0)
            return; // the set-up failed, as initTestCase reported
        m_demo.process.closeWriteChannel();
        QVERIFY(m_demo.process.waitForFinished(10000));
        QCOMPARE(m_demo.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(server), 5000);
    }

    void prepare_writesSettingsForTheLocalServer()
    {
        const Settings defaults = SettingsStore::defaults();
        QCOMPARE(m_settings.ipFtp, QStringLiteral("127.0.0.1:") + m_demo.path("port"));
        QCOMPARE(m_settings.dirFtp, defaults.dirFtp);
        QCOMPARE(m_settings.fileFilter, defaults.fileFilter);
        QCOMPARE(m_settings.dirLocal, m_demo.path("local"));
        QVERIFY(m_settings.passiv);
        QVERIFY(!m_settings.userFtp.isEmpty() && m_settings.userFtp != defaults.userFtp);
        QVERIFY(m_settings.passPlain.size() >= 12);

        // The copy of the program sits beside its data.ini, away from the build.
        const QFileInfo program(m_demo.path("program"));
        QVERIFY(program.isExecutable());
        QCOMPARE(program.absolutePath(), QFileInfo(m_demo.path("ini")).absolutePath());
        QVERIFY(!program.absoluteFilePath().startsWith(QStringLiteral(DEMO_BUILD_DIR)));

        // The remote folder is the configured one, empty so far.
        QCOMPARE(QFileInfo(m_demo.path("remote")).fileName(), defaults.dirFtp);
        QVERIFY(QDir(m_demo.path("remote")).isEmpty());

        // The sample folder offers exactly the catalogs of the list, real zip archives; the extra file is not.
        const CatalogScanResult scan = CatalogScan::scan(m_settings.dirLocal, m_settings.fileFilter);
        QStringList listed;
        for (const CatalogEntry& entry : scan.entries) {
            listed << entry.fileName;
            QFile file(entry.fullName);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(4), QByteArray("PK\x03\x04"));
        }
        listed.sort();
        QCOMPARE(listed, QStringList({ QStringLiteral("WP_Kat_god.zip"), QStringLiteral("WP_Kat_tek.zip") }));
        QCOMPARE(QDir(m_settings.dirLocal).entryList(QDir::Files).size(), 3);
    }

    // The program's own session set-up and client log in with what data.ini holds (the password unscrambled).
    void prepare_serverAcceptsTheStoredLogin()
    {
        QVERIFY(m_settings.ipFtp.startsWith(QStringLiteral("127.0.0.1:")));
        FtpClient client;
        setOption(client, &FtpClientOptions::readTimeoutMs, 10000);
        ClientSetup::configure(client, SessionSettings { m_settings, {}, SessionPurpose::Test });
        try {
            client.connect();
            client.changeDir(m_settings.dirFtp);
        } catch (const std::exception& e) {
            QFAIL(qPrintable(exceptionMessage(e)));
        }
        client.disconnect();
    }

    void upload_copiesTickedCatalogsByteForByte()
    {
        SettingsStore::setPathForTests(m_demo.path("ini"));
        TForm1 form;
        Form1 = &form;
        const auto restore = qScopeGuard([] {
            Form1 = nullptr;
            SettingsStore::setPathForTests(QString());
        });
        form.show();
        auto* address = form.findChild<QLineEdit*>(QStringLiteral("IPFtp"));
        auto* list = form.findChild<QListWidget*>(QStringLiteral("CheckListBox1"));
        auto* upload = form.findChild<QToolButton*>(QStringLiteral("SpeedButton2"));
        auto* status = form.findChild<QLabel*>(QStringLiteral("Label5"));
        QVERIFY(address && list && upload && status);
        // Never press "Выгрузить" unless the window really works with the local server.
        QVERIFY2(address->text() == m_settings.ipFtp, qPrintable(address->text()));

        QCOMPARE(list->count(), 2);
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(Qt::Checked);
        upload->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Успешно выгружено!!!"), 30000);

        const QDir remote(m_demo.path("remote"));
        QStringList uploaded = remote.entryList(QDir::Files);
        uploaded.sort();
        QCOMPARE(uploaded, QStringList({ QStringLiteral("WP_Kat_god.zip"), QStringLiteral("WP_Kat_tek.zip") }));
        for (const QString& name : uploaded) {
            QFile sent(remote.filePath(name));
            QFile original(QDir(m_settings.dirLocal).filePath(name));
            QVERIFY(sent.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
            QVERIFY2(sent.readAll() == original.readAll(), qPrintable(name));
        }
    }

    // A demo that is killed must not leave its server behind.
    void server_stopsWhenTheDemoIsKilled()
    {
        PreparedDemo second;
        const QString error = second.start(m_dir.filePath(QStringLiteral("killed")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qint64 server = second.serverPid();
        QVERIFY(processRuns(server));
        second.process.kill(); // SIGKILL to the demo process this test started; it cannot clean up
        QVERIFY(second.process.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(server), 5000);
    }
};

QTEST_MAIN(DemoTest)
#include "DemoTest.moc"
