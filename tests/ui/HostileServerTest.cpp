// The upload run of the window against servers that misbehave: each fault ends in a red status line within the
// client's read time-out, memory stays flat, and the same window then uploads to a sound server. Every server
// here listens on 127.0.0.1 only.
#include "ClientSetting.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "WindowTestKit.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

namespace
{
enum class Fault {
    EndlessMultiLineReply,
    HugeLineWithoutEnd,
    DataNeverRead,
    CompletionBeforeDataEnds,
    DataClosedHalfWay,
    ClosedPortInPasv,
};

constexpr std::uint64_t floodBytes = 100ull * 1024 * 1024;
constexpr int readTimeoutMs = 1500;

// The server's part for each fault. After the fault it waits until the window's client closes the connection,
// which is at once or at the next run.
ScriptedFtpServer::Script scriptFor(Fault fault, std::atomic<std::uint64_t>& flooded)
{
    return [fault, &flooded](Session& s) {
        s.logIn();
        s.expect("CWD incoming");
        if (fault == Fault::EndlessMultiLineReply) {
            s.control().send("250-Directory changed, and here is the news:\r\n");
            flooded = s.control().sendRepeated("250-and on and on and on and on\r\n", floodBytes);
            return;
        }
        s.reply("250 Directory changed.");
        s.answerFirstFileProbe();
        // Open until the client has gone, so only the fault itself ends the transfer.
        ScriptedFtpServer::Connection data;
        switch (fault) {
        case Fault::HugeLineWithoutEnd:
            s.expect("EPSV");
            s.control().send("229 ");
            flooded = s.control().sendRepeated(std::string(64 * 1024, 'x'), floodBytes);
            return;
        case Fault::DataNeverRead:
            data = s.acceptPassiveStore();
            break;
        case Fault::CompletionBeforeDataEnds:
            data = s.acceptPassiveStore();
            data.readSome(1);
            s.reply("226 Transfer complete.");
            break;
        case Fault::DataClosedHalfWay:
            data = s.acceptPassiveStore();
            data.readSome(64 * 1024);
            data.close();
            s.reply("426 Connection closed; transfer aborted.");
            break;
        case Fault::ClosedPortInPasv: {
            s.expect("EPSV");
            s.reply("500 EPSV not understood.");
            s.expect("PASV");
            const std::uint16_t port = ScriptedFtpServer::closedPort();
            s.reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + ","
                + std::to_string(port & 0xFF) + ").");
            break;
        }
        default:
            break;
        }
        s.control().waitForPeerClose();
    };
}
} // namespace

Q_DECLARE_METATYPE(Fault)

class HostileServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void faultEndsInRedAndNextRunWorks_data();
    void faultEndsInRedAndNextRunWorks();

private:
    std::unique_ptr<WindowTestKit::WindowSandbox> m_box;
};

void HostileServerTest::init()
{
    m_box = std::make_unique<WindowTestKit::WindowSandbox>();
}

void HostileServerTest::cleanup()
{
    m_box.reset();
}

void HostileServerTest::faultEndsInRedAndNextRunWorks_data()
{
    QTest::addColumn<Fault>("fault");
    // The red text; a second one where either side may notice the fault first.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("otherText");

    const QString noServer = QStringLiteral("Не удалось подключиться к серверу.");
    QTest::newRow("endless multi-line reply")
        << Fault::EndlessMultiLineReply << QStringLiteral("Сервер прислал ответ длиннее 1048576 байт.") << QString();
    QTest::newRow("100 MB line without a line end")
        << Fault::HugeLineWithoutEnd << QStringLiteral("Сервер прислал строку ответа длиннее 65536 байт.") << QString();
    QTest::newRow("data connection never read")
        << Fault::DataNeverRead << QStringLiteral("Сервер не принимает данные: время ожидания истекло.") << QString();
    QTest::newRow("226 before the data ends")
        << Fault::CompletionBeforeDataEnds
        << QStringLiteral("Сервер сообщил, что файл сохранён, раньше, чем получил его целиком.") << QString();
    // A reset of the data connection is reported as socket error 10054, which the window words as no connection.
    QTest::newRow("data connection closed half-way")
        << Fault::DataClosedHalfWay << "Connection closed; transfer aborted." << noServer;
    QTest::newRow("closed port named in PASV") << Fault::ClosedPortInPasv << noServer << QString();
}

void HostileServerTest::faultEndsInRedAndNextRunWorks()
{
    QFETCH(Fault, fault);
    QFETCH(QString, text);
    QFETCH(QString, otherText);

    PyFtpServer good;
    QVERIFY(QDir(good.root()).mkdir(QStringLiteral("incoming")));
    std::atomic<std::uint64_t> flooded { 0 };
    ScriptedFtpServer hostile(scriptFor(fault, flooded));
    // Bigger than what the socket buffers of both ends can take, so a peer that stops reading stops the sender.
    const QString file = QStringLiteral("catalog.zip");
    writeTestFile(m_box->local, file, randomBytes(32 * 1024 * 1024));
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(hostile.port()), good.user(), good.password(),
        QStringLiteral("incoming"), file);
    TForm1& form = m_box->makeForm();
    setOption(form.IdFTP1, &FtpClientOptions::readTimeoutMs, readTimeoutMs);
    QCOMPARE(form.CheckListBox1->count(), 1);
    form.CheckListBox1->item(0)->setCheckState(Qt::Checked);

    const long memoryBefore = WindowTestKit::residentKiB();
    QElapsedTimer clock;
    clock.start();
    {
        const WindowTestKit::Watchdog watchdog(60s, "the upload against the misbehaving server");
        WindowTestKit::pressLocal(form, form.SpeedButton2);
    }
    const qint64 elapsedMs = clock.elapsed();
    const long memoryGrowthKiB = WindowTestKit::residentKiB() - memoryBefore;

    qInfo("failed after %lld ms, resident memory grew by %ld KiB", elapsedMs, memoryGrowthKiB);
    const QString shown = form.Label5->text();
    QVERIFY2(shown == text || (!otherText.isEmpty() && shown == otherText), qPrintable(shown));
    QCOMPARE(form.Label5->palette().color(QPalette::WindowText), TForm1::clRed);
    QVERIFY(m_box->errors.isEmpty());
    // Within the read time-out, with a margin for a loaded machine.
    QVERIFY2(elapsedMs < readTimeoutMs + 5000, qPrintable(QString::number(elapsedMs)));
    // The flood was not read to its end, and what was read did not stay.
    QVERIFY2(flooded.load() < floodBytes / 4, qPrintable(QString::number(flooded.load())));
    QVERIFY2(memoryGrowthKiB < 64 * 1024, qPrintable(QString::number(memoryGrowthKiB)));

    // The same window, pointed at a sound server, sends the file whole.
    form.IPFtp->setText(good.address());
    {
        const WindowTestKit::Watchdog watchdog(120s, "the upload against the sound server");
        WindowTestKit::pressLocal(form, form.SpeedButton2);
    }
    QCOMPARE(form.Label5->text(), QStringLiteral("Успешно выгружено!!!"));
    QCOMPARE(form.Label5->palette().color(QPalette::WindowText), TForm1::clGreen);
    QVERIFY(good.fileContent(QStringLiteral("incoming/") + file) == randomBytes(32 * 1024 * 1024));
    QVERIFY(!form.IdFTP1.connected());
    QCOMPARE(hostile.finish(), std::string());
}

QTEST_MAIN(HostileServerTest)
#include "HostileServerTest.moc"
