// What the window does around a run: it keeps processing its events on a slow link, a run can be stopped with Esc
// or the close box, texts from outside are shown as they are, and each event of the password field is seen once.
#include "CommandCheck.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "WindowTestKit.h"
#include "base/RunLock.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"

#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

namespace
{
// Counts what the window's filter is handed for the password field.
class CountingForm : public TForm1
{
public:
    int passwordEvents = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == PassFtp && event->type() == QEvent::FocusOut)
            ++passwordEvents;
        return TForm1::eventFilter(watched, event);
    }
};
constexpr qsizetype slowFileSize = 2 * 1024 * 1024;

// data.ini's TempUpload: "0" stores under the file's own name, as the scripts below follow; empty is the default.
void setTempUpload(const QString& value)
{
    ProfileFile ini(SettingsStore::defaultPath());
    ini.writeString(QStringLiteral("FTP"), QStringLiteral("TempUpload"), value);
    ini.updateFile();
}

// A whole store at the given rate, then the size check and the goodbye.
ScriptedFtpServer::Script slowStore(std::size_t bytesPerSecond)
{
    return [bytesPerSecond](Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        s.answerFirstFileProbe();
        const std::uint64_t got = s.acceptPassiveStore().readToEndAt(bytesPerSecond);
        s.reply("226 Transfer complete.");
        s.expect("SIZE ");
        s.reply("213 " + std::to_string(got));
        s.expect("QUIT");
        s.reply("221 Bye.");
    };
}

// A store whose data is never read: the client's writes stall until the run is stopped.
void stalledStore(Session& s)
{
    s.logIn();
    s.expect("CWD in");
    s.reply("250 ok");
    s.answerFirstFileProbe();
    const auto data = s.acceptPassiveStore();
    s.control().waitForPeerClose();
}
} // namespace

class RunControlTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_box = std::make_unique<WindowTestKit::WindowSandbox>(); }
    void cleanup() { m_box.reset(); }

    void slowLink_eventPassesAtMost100msApart();
    void stopDuringTransfer_data();
    void stopDuringTransfer();
    void closeAnsweredNo_runCompletesThenWindowCloses();
    void escDuringAPause_endsTheRunWithinASecond();
    void markupFromServerAndFileName_isShownAsText();
    void errorBox_showsMarkupAsText();
    void passwordFieldEvent_isFilteredOnce();
    void lockHeldByAnotherRun_uploadDoesNotStart();

private:
    TForm1& formFor(const ScriptedFtpServer& server, const QString& file, qsizetype size);
    std::unique_ptr<WindowTestKit::WindowSandbox> m_box;
};

TForm1& RunControlTest::formFor(const ScriptedFtpServer& server, const QString& file, qsizetype size)
{
    writeTestFile(m_box->local, file, randomBytes(size));
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("u"), QStringLiteral("p"),
        QStringLiteral("in"), file);
    setTempUpload(QStringLiteral("0"));
    TForm1& form = m_box->makeForm();
    if (form.CheckListBox1->count() == 1)
        form.CheckListBox1->item(0)->setCheckState(Qt::Checked);
    return form;
}

void RunControlTest::slowLink_eventPassesAtMost100msApart()
{
    ScriptedFtpServer server(slowStore(64 * 1024));
    TForm1& form = formFor(server, QStringLiteral("slow.zip"), slowFileSize);
    // A timer of the window's thread fires only when the window processes its events.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    {
        const WindowTestKit::Watchdog watchdog(120s, "the upload over the slow link");
        WindowTestKit::pressLocal(form, form.SpeedButton2);
    }
    ticker.stop();
    qInfo("longest gap between event passes: %lld ms", longestGap);
    QCOMPARE(form.Label5->text(), QStringLiteral("Успешно выгружено!!!"));
    QVERIFY2(longestGap <= 100, qPrintable(QStringLiteral("longest gap %1 ms").arg(longestGap)));
    QCOMPARE(server.finish(), std::string());
}

void RunControlTest::stopDuringTransfer_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Esc, Yes") << false;
    QTest::newRow("close box, Yes") << true;
}

void RunControlTest::stopDuringTransfer()
{
    QFETCH(bool, byClosing);
    ScriptedFtpServer stalled(stalledStore);
    // More than the socket buffers of both ends take, so the writes stall.
    TForm1& form = formFor(stalled, QStringLiteral("big.zip"), 32 * 1024 * 1024);
    // The stopped run goes the default way, under the temporary name.
    setTempUpload(QString());
    int asked = 0;
    Dialogs::askAbortHook = [&] {
        ++asked;
        return int(Dialogs::Yes);
    };
    QElapsedTimer sinceAsked;
    QTimer::singleShot(500, &form, [&] {
        sinceAsked.start();
        if (byClosing)
            form.close();
        else
            QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, Qt::Key_Escape);
    });
    {
        const WindowTestKit::Watchdog watchdog(60s, "the stopped upload");
        WindowTestKit::pressLocal(form, form.SpeedButton2);
    }
    const qint64 stoppedAfter = sinceAsked.elapsed();
    Dialogs::askAbortHook = nullptr;
    QCOMPARE(asked, 1);
    QVERIFY2(stoppedAfter < 1000, qPrintable(QStringLiteral("%1 ms").arg(stoppedAfter)));
    QCOMPARE(form.Label5->text(), QStringLiteral("Выгрузка прервана."));
    QCOMPARE(form.Label5->palette().color(QPalette::WindowText), TForm1::clRed);
    QVERIFY(!form.IdFTP1.connected());
    const std::string deviation = stalled.finish();
    QVERIFY2(deviation.empty(), deviation.c_str());
    // Only the temporary file was being written; nothing renamed or deleted the catalog's own name.
    const std::vector<std::string> commands = stalled.commands();
    QVERIFY(std::find(commands.begin(), commands.end(), "STOR .big.zip.part") != commands.end());
    QCOMPARE(firstTouchOfName(commands, "big.zip"), std::string());
    QCOMPARE(form.isVisible(), !byClosing);
    if (byClosing)
        return;

    // The same window's next run goes through.
    setTempUpload(QStringLiteral("0"));
    ScriptedFtpServer good(slowStore(64 * 1024 * 1024));
    form.IPFtp->setText(QStringLiteral("127.0.0.1:%1").arg(good.port()));
    WindowTestKit::pressLocal(form, form.SpeedButton2);
    QCOMPARE(form.Label5->text(), QStringLiteral("Успешно выгружено!!!"));
    QCOMPARE(good.finish(), std::string());
}

void RunControlTest::escDuringAPause_endsTheRunWithinASecond()
{
    const QString file = QStringLiteral("a.zip");
    writeTestFile(m_box->local, file, "catalog");
    // Nothing listens there: every attempt is refused, and a pause of 2 s follows the first.
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort()), QStringLiteral("u"),
        QStringLiteral("p"), QStringLiteral("in"), file);
    ProfileFile ini(SettingsStore::defaultPath());
    ini.writeString(QStringLiteral("FTP"), QStringLiteral("Retries"), QStringLiteral("3"));
    ini.updateFile();
    TForm1& form = m_box->makeForm();
    QCOMPARE(form.CheckListBox1->count(), 1);
    form.CheckListBox1->item(0)->setCheckState(Qt::Checked);
    Dialogs::askAbortHook = [] { return int(Dialogs::Yes); };
    QString pauseText;
    QColor pauseColour;
    QElapsedTimer sinceAsked;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (sinceAsked.isValid() || !form.Label5->text().startsWith(QStringLiteral("Повтор")))
            return;
        pauseText = form.Label5->text();
        pauseColour = form.Label5->palette().color(QPalette::WindowText);
        sinceAsked.start();
        QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, Qt::Key_Escape);
    });
    poll.start();
    {
        const WindowTestKit::Watchdog watchdog(60s, "the stopped pause");
        WindowTestKit::pressLocal(form, form.SpeedButton2);
    }
    poll.stop();
    Dialogs::askAbortHook = nullptr;
    QCOMPARE(pauseText, QStringLiteral("Повтор через 2 с (попытка 1 из 3)..."));
    QCOMPARE(pauseColour, TForm1::statusColour(UploadStatus::Progress));
    QVERIFY(sinceAsked.isValid());
    QVERIFY2(sinceAsked.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(sinceAsked.elapsed())));
    QCOMPARE(form.Label5->text(), QStringLiteral("Выгрузка прервана."));
}

void RunControlTest::closeAnsweredNo_runCompletesThenWindowCloses()
{
    ScriptedFtpServer server(slowStore(1024 * 1024));
    TForm1& form = formFor(server, QStringLiteral("slow.zip"), slowFileSize);
    Dialogs::askAbortHook = [] { return int(Dialogs::No); };
    bool visibleAfterClose = false;
    QTimer::singleShot(300, &form, [&] {
        form.close();
        visibleAfterClose = form.isVisible();
    });
    WindowTestKit::pressLocal(form, form.SpeedButton2);
    Dialogs::askAbortHook = nullptr;
    QVERIFY(visibleAfterClose);
    QCOMPARE(form.Label5->text(), QStringLiteral("Успешно выгружено!!!"));
    QVERIFY(!form.isVisible());
    QCOMPARE(server.finish(), std::string());
}

void RunControlTest::markupFromServerAndFileName_isShownAsText()
{
    // A name cannot hold "/", so its tags stay open; they would still turn the rest of the line bold and italic.
    const QString file = QStringLiteral("<b>x<i>.zip");
    writeTestFile(m_box->local, file, "catalog");
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        s.answerFirstFileProbe();
        s.acceptPassiveStore().readToEnd();
        s.reply("451 <b>x</b> <img src=\"/nonexistent.png\"> <b>x<i>.zip");
        s.control().waitForPeerClose();
    });
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("u"), QStringLiteral("p"),
        QStringLiteral("in"), file);
    TForm1& form = m_box->makeForm();
    QCOMPARE(form.CheckListBox1->count(), 1);
    form.CheckListBox1->item(0)->setCheckState(Qt::Checked);
    WindowTestKit::pressLocal(form, form.SpeedButton2);

    QCOMPARE(form.Label5->text(), QStringLiteral("<b>x</b> <img src=\"/nonexistent.png\"> <b>x<i>.zip"));
    for (QLabel* line : { form.Label5, form.StaticText1 })
        QCOMPARE(line->textFormat(), Qt::PlainText);
    form.IdFTP1.disconnect();
    QCOMPARE(server.finish(), std::string());
}

void RunControlTest::errorBox_showsMarkupAsText()
{
    const auto box = Dialogs::errorBox(nullptr, QStringLiteral("<b>x</b>"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QStringLiteral("<b>x</b>"));
}

void RunControlTest::passwordFieldEvent_isFilteredOnce()
{
    CountingForm form;
    form.show();
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form.PassFtp, &leave);
    QCOMPARE(form.passwordEvents, 1);
}

// A command-line run holding the settings folder's lock: the window's upload does not start and says why in red.
void RunControlTest::lockHeldByAnotherRun_uploadDoesNotStart()
{
    ScriptedFtpServer unused([](Session&) {});
    TForm1& form = formFor(unused, QStringLiteral("a.zip"), 1000);
    {
        const std::unique_ptr<RunLock> held
            = RunLock::tryAcquire(RunLock::besideSettings(SettingsStore::defaultPath()));
        QVERIFY(held);
        WindowTestKit::pressLocal(form, form.SpeedButton2);
        QCOMPARE(form.Label5->text(), QStringLiteral("Выгрузка уже выполняется."));
        QCOMPARE(form.Label5->palette().color(QPalette::WindowText), TForm1::clRed);
        QVERIFY(!form.IdFTP1.connected());
    }
    QVERIFY(unused.commands().empty());
}

QTEST_MAIN(RunControlTest)
#include "RunControlTest.moc"
