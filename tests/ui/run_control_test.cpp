// What the window does around a run: texts from outside shown as they are, and each event of the password field
// seen once.
#include "Dialogs.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "WindowTestKit.h"
#include "mainform.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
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
} // namespace

class RunControlTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_box = std::make_unique<WindowTestKit::WindowSandbox>(); }
    void cleanup() { m_box.reset(); }

    void markupFromServerAndFileName_isShownAsText();
    void errorBox_showsMarkupAsText();
    void passwordFieldEvent_isFilteredOnce();

private:
    std::unique_ptr<WindowTestKit::WindowSandbox> m_box;
};

void RunControlTest::markupFromServerAndFileName_isShownAsText()
{
    // A name cannot hold "/", so its tags stay open; they would still turn the rest of the line bold and italic.
    const QString file = QStringLiteral("<b>x<i>.zip");
    writeTestFile(m_box->local, file, "catalog");
    ScriptedFtpServer server([](Session& s) {
        s.logIn();
        s.expect("CWD in");
        s.reply("250 ok");
        s.acceptPassiveStore().readToEnd();
        s.reply("451 <b>x</b> <img src=\"/nonexistent.png\"> <b>x<i>.zip");
        s.control().waitForPeerClose();
    });
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("u"),
        QStringLiteral("p"), QStringLiteral("in"), file);
    TForm1& form = m_box->makeForm();
    QCOMPARE(form.CheckListBox1->count(), 1);
    form.CheckListBox1->item(0)->setCheckState(Qt::Checked);
    WindowTestKit::pressLocal(form, form.SpeedButton2);

    QCOMPARE(form.Label5->text(), QStringLiteral("<b>x</b> <img src=\"/nonexistent.png\"> <b>x<i>.zip"));
    for (QLabel* line : { form.Label5, form.StaticText1 })
        QCOMPARE(line->textFormat(), Qt::PlainText);
    form.IdFTP1.Disconnect();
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

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
