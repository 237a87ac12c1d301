/*
 * Drives the main window with clicks, keys and direct handler calls against a data.ini in a
 * temporary folder, then compares the fields, the file list, the status labels and the stored
 * file. Before each test init redirects the settings path and replaces the error box, the save
 * question and the folder dialog with hooks that record the call or supply the answer. A test
 * prepares its folder and ini first and calls makeForm afterwards, since the form reads both while
 * it is constructed. Tests of the dialogs themselves take the hook out and answer the real modal
 * box through whenOpen, which has to be armed before the blocking call.
 */
#include "BuildConfig.h"
#include "settings/SettingsStore.h"
#include "ui/CatalogApplication.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"
#include "upload/RunTexts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

// How the focus leaves the password field.
enum class Leave { Tab, Click, Enter, PageSwitch };
// Lets a test-data column hold Leave values, which QTest stores by their meta type.
Q_DECLARE_METATYPE(Leave)

// Going to the settings page and back, the unsaved-changes question, closing, the folder dialog, and the
// password field that shows a mask. Upload and connection test are never pressed here.
class SetupFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsButton_showsSetupAndClearsItsStatusText();
    void back_withNothingChanged_asksNothingAndKeepsList();
    // QTest pairs a test with the slot of the same name plus _data, so renaming one without the
    // other leaves the test without its rows.
    void back_afterFolderChange_data();
    void back_afterFolderChange();
    void back_yesWithRefusedSave_staysOnSetup();
    void pageSwitch_movesFocusToFirstControl();

    void closeQuery_data();
    void closeQuery();
    void closeQuery_yesWithRefusedSave_keepsWindowOpen();

    void password_leavingField_data();
    void password_leavingField();
    void password_saveWhileTyping_storesPreviousPassword();
    void password_pageLeftInInactiveWindow_takesEntry();

    void address_typedSavedAndReopened_data();
    void address_typedSavedAndReopened();

    void folderButton_data();
    void folderButton();
    void folderDialog_startsInFolderAndOffersNoEditing();
    void folderDialog_cancel_givesNothing();
    void question_box_data();
    void question_box();

private:
    void makeForm();
    void showActive();
    QString makeFolder(const QString& name, const QStringList& files);
    void writeIni(const QString& dirLocal, const QString& password = QString());
    void refuseWrites();
    Settings stored() const;
    QString iniPath() const { return m_dir->filePath(QStringLiteral("data.ini")); }

    // Declared before m_form, so even without cleanup the window would be destroyed before its
    // folder is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QStringList m_errors;
    int m_questions = 0;
    // An int like the return value of the hook. Cancel is the starting answer, so a test that
    // expects saving or reloading has to set its own.
    int m_answer = Dialogs::Cancel;
};

// Runs before each data row as well, so no row sees files, errors or counts left by the one
// before.
void SetupFlowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // iniPath is built from m_dir, so the folder has to exist by now. The file does not exist yet;
    // writeIni creates it where a test needs one.
    SettingsStore::setPathForTests(iniPath());
    m_errors.clear();
    m_questions = 0;
    m_answer = Dialogs::Cancel;
    Dialogs::errorHook = [this](const QString& text) { m_errors << text; };
    // m_answer is read when the question comes up, not when the hook is set, so a test can choose
    // the answer just before its click.
    Dialogs::askSaveHook = [this] {
        ++m_questions;
        return m_answer;
    };
    // A real dialog would wait for a user and block the run, so an unexpected one aborts at once.
    // The return type is spelled out because nullopt alone would not give the lambda an optional
    // QString.
    Dialogs::folderHook = [](const QString&) -> std::optional<QString> {
        qFatal("no folder dialog expected");
        return std::nullopt;
    };
}

// Runs after a failed test too. The window goes first, while its folder and the hooks still exist,
// and the folder goes last.
void SetupFlowTest::cleanup()
{
    m_form.reset();
    Form1 = nullptr;
    Dialogs::errorHook = nullptr;
    Dialogs::askSaveHook = nullptr;
    Dialogs::folderHook = nullptr;
    m_dir.reset();
}

// Takes the ini and the folder as they are at this moment; a file added later shows up in the list
// only after a new scan. m_form owns the window and Form1 merely points to it.
void SetupFlowTest::makeForm()
{
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
}

// Qt gives the application focus only to a widget in an active window. Tests that read
// QApplication::focusWidget or rely on focus-out events need this first.
void SetupFlowTest::showActive()
{
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Works on a folder that already exists and leaves its files alone, so a second call adds to it:
// "old" with WP_Kat_god.zip and then "old" with WP_Kat_tek.zip ends up holding both.
QString SetupFlowTest::makeFolder(const QString& name, const QStringList& files)
{
    const QString folder = m_dir->filePath(name);
    QDir().mkpath(folder);
    for (const QString& file : files) {
        QFile out(folder + QLatin1Char('/') + file);
        // QVERIFY contains a plain return and cannot be used in a function that returns a value,
        // hence qFatal.
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot create a sample file");
        out.write("catalog");
    }
    return folder;
}

// A file the program could have written; the server address is this machine's.
void SetupFlowTest::writeIni(const QString& dirLocal, const QString& password)
{
    // Fields not set here keep their defaults. The user name is one of them, and closeQuery counts
    // on it being "User".
    Settings s = SettingsStore::defaults();
    s.ipFtp = QStringLiteral("127.0.0.1:2121");
    s.passPlain = password;
    s.dirLocal = dirLocal;
    // Has to be the key the window itself uses, or the password written here would not come back
    // through passPlain as "alt".
    SettingsStore(iniPath(), QStringLiteral(BUILD_SCRAMBLE_KEY)).save(s);
}

// A folder where the file should be: no one, root included, can write the file there.
void SetupFlowTest::refuseWrites()
{
    // mkpath cannot create a folder where a file stands, so an ini written earlier is removed
    // first.
    QFile::remove(iniPath());
    QVERIFY(QDir().mkpath(iniPath()));
}

// Opens the file anew on each call, so the result is what was really saved and not what the window
// holds in memory.
Settings SetupFlowTest::stored() const
{
    return SettingsStore(iniPath(), QStringLiteral(BUILD_SCRAMBLE_KEY)).load();
}

void SetupFlowTest::settingsButton_showsSetupAndClearsItsStatusText()
{
    writeIni(makeFolder("catalog", {}));
    makeForm();
    // Both labels get a text, one on each page, so the test can tell clearing the settings page's
    // label from clearing both.
    TForm1::showStatus(m_form->StaticText1, TForm1::clRed, QStringLiteral("старое сообщение"));
    TForm1::showStatus(m_form->Label5, TForm1::clGreen, QStringLiteral("на первой странице"));

    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    QCOMPARE(m_form->StaticText1->text(), QString());
    // Clearing empties the text only; the colour stays for the next message.
    QCOMPARE(m_form->StaticText1->palette().color(QPalette::WindowText), TForm1::clRed);
    // The first page's message survives the way in; it is the way back that clears it.
    QCOMPARE(m_form->Label5->text(), QStringLiteral("на первой странице"));
    QCOMPARE(m_questions, 0);
}

void SetupFlowTest::back_withNothingChanged_asksNothingAndKeepsList()
{
    const QString folder = makeFolder("catalog", { "WP_Kat_god.zip" });
    writeIni(folder);
    makeForm();
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    m_form->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    TForm1::showStatus(m_form->Label5, TForm1::clRed, QStringLiteral("старое сообщение"));

    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    // Appears in the folder meanwhile: only a new scan would list it.
    makeFolder("catalog", { "WP_Kat_tek.zip" });
    QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);

    QCOMPARE(m_questions, 0);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
    QCOMPARE(m_form->Label5->text(), QString());
    QCOMPARE(m_form->Label5->palette().color(QPalette::WindowText), TForm1::clRed);
    // The folder holds two files by now, so a count of 1 shows that the old list was kept.
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    QCOMPARE(m_form->CheckListBox1->item(0)->checkState(), Qt::Checked);
    QVERIFY(m_errors.isEmpty());
}

void SetupFlowTest::back_afterFolderChange_data()
{
    // The answers are cast to int in the rows because the type streamed in has to match the
    // column's type exactly.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("newFolderExists");
    QTest::addColumn<bool>("setupStays");
    QTest::addColumn<bool>("fieldIsNew");
    QTest::addColumn<bool>("storedIsNew");
    QTest::addColumn<QStringList>("expectedList");

    // Here the field, the stored file and the list all follow the new folder, which holds one
    // file.
    QTest::newRow("Yes saves and lists the new folder")
        << int(Dialogs::Yes) << true << false << true << true << QStringList { "WP_Kat_tek.zip" };
    // The scan's message is on the page when it shows.
    QTest::newRow("Yes to a missing folder") << int(Dialogs::Yes) << false << false << true << true << QStringList {};
    // Rebuilt from the saved folder: the file added there meanwhile shows up.
    QTest::newRow("No reloads and rescans the saved folder")
        << int(Dialogs::No) << true << false << false << false << QStringList { "WP_Kat_god.zip", "WP_Kat_tek.zip" };
    // The old folder has two files by the time of the question, so a list of one shows that Cancel
    // starts no scan.
    QTest::newRow("Cancel stays with the edits")
        << int(Dialogs::Cancel) << true << true << true << false << QStringList { "WP_Kat_god.zip" };
}

void SetupFlowTest::back_afterFolderChange()
{
    QFETCH(int, answer);
    QFETCH(bool, newFolderExists);
    QFETCH(bool, setupStays);
    QFETCH(bool, fieldIsNew);
    QFETCH(bool, storedIsNew);
    QFETCH(QStringList, expectedList);

    const QString oldFolder = makeFolder("old", { "WP_Kat_god.zip" });
    const QString newFolder
        = newFolderExists ? makeFolder("new", { "WP_Kat_tek.zip" }) : m_dir->filePath(QStringLiteral("new"));
    // The order matters: the form scans "old" while it holds one file, and the second file is
    // added only after the folder field was edited. Whatever lists both must have scanned again.
    writeIni(oldFolder);
    makeForm();
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    m_form->DirLocal->setText(newFolder);
    makeFolder("old", { "WP_Kat_tek.zip" });
    // Gives the status line something to lose; without it an empty text at the end would prove
    // nothing.
    TForm1::showStatus(m_form->Label5, TForm1::clGreen, QStringLiteral("старое сообщение"));

    m_answer = answer;
    QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);
    QCOMPARE(m_questions, 1);
    QVERIFY(m_errors.isEmpty());

    const QString field = fieldIsNew ? newFolder : oldFolder;
    QCOMPARE(m_form->DirLocal->text(), field);
    // Checked apart from the field, since the two part ways on Cancel: the field keeps the new
    // folder while the file still names the old one.
    QCOMPARE(stored().dirLocal, storedIsNew ? newFolder : oldFolder);
    QCOMPARE(m_form->PageControl1->currentWidget(), setupStays ? m_form->TabSheet2 : m_form->TabSheet1);
    QStringList listed;
    for (int row = 0; row < m_form->CheckListBox1->count(); ++row) {
        // Each entry also carries its full path, which shows the folder it was scanned from. On
        // Cancel that is still the old folder although the field already names the new one.
        listed << m_form->entryRecord(row)->fileName;
        const QString listedFrom = setupStays ? oldFolder : field;
        QCOMPARE(QFileInfo(m_form->entryRecord(row)->fullName).absolutePath(), listedFrom);
    }
    // Sorted because the order of the scan is not what is tested here.
    listed.sort();
    QCOMPARE(listed, expectedList);
    // Cleared first in every case; the only text is the new scan's own.
    const QString status = newFolderExists ? QString() : RunTexts::missingFolderText(newFolder);
    // Only the row with the missing folder expects a text. In the other rows the old message has
    // to be gone with nothing in its place.
    QCOMPARE(m_form->Label5->text(), status);
}

void SetupFlowTest::back_yesWithRefusedSave_staysOnSetup()
{
    // Done before makeForm, so the window starts without a readable ini and its folder field is
    // empty.
    refuseWrites();
    makeForm();
    QCOMPARE(m_form->DirLocal->text(), QString());
    const int listed = m_form->CheckListBox1->count();
    // The scan at start has to leave a message here, otherwise the check for an empty label
    // further down would pass without any clearing.
    const QString missing = m_form->Label5->text();
    QVERIFY(!missing.isEmpty());

    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    const QString folder = makeFolder("catalog", { "WP_Kat_god.zip" });
    m_form->DirLocal->setText(folder);
    m_answer = Dialogs::Yes;
    QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);

    QCOMPARE(m_questions, 1);
    // The whole list is compared, so the refused save must be reported exactly once.
    QCOMPARE(m_errors, QStringList { QStringLiteral("Unable to write to %1.").arg(iniPath()) });
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    QCOMPARE(m_form->CheckListBox1->count(), listed);
    QCOMPARE(m_form->DirLocal->text(), folder);
    // Cleared before the question, as always.
    QCOMPARE(m_form->Label5->text(), QString());

    // The Save button alone: same box, same page.
    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    // The list still holds the error from the first attempt, so the second makes two.
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
}

void SetupFlowTest::pageSwitch_movesFocusToFirstControl()
{
    writeIni(makeFolder("catalog", {}));
    makeForm();
    showActive();

    // The focus has to be on the page being left, because only then does the switch move it.
    m_form->CheckListBox1->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->CheckListBox1);
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->IPFtp);

    // Deliberately a field other than IPFtp, so that coming back later can tell the first control
    // from the last one used.
    m_form->DirFtp->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->CheckListBox1);

    // Not the field that had the focus when the page was last left.
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->IPFtp);

    // A focus that is not on the page being left stays where it is.
    m_form->PageControl1->setFocus(Qt::TabFocusReason);
    // PageControl1 holds the pages but is not itself on one of them, so the switch back must not
    // take the focus from it.
    QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->PageControl1);
}

void SetupFlowTest::closeQuery_data()
{
    QTest::addColumn<bool>("onSetup");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("expectedQuestions");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("expectedUser"); // field after the query
    QTest::addColumn<QString>("storedUser");

    // On the first page an edited field counts for nothing when closing: the window goes without a
    // question, the field still says "edited" and the file keeps "User".
    QTest::newRow("General with edits never asks") << false << true << int(Dialogs::Cancel) << 0 << true << "edited"
                                                   << "User";
    QTest::newRow("Setup without edits") << true << false << int(Dialogs::Cancel) << 0 << true << "User"
                                         << "User";
    QTest::newRow("Setup, Yes saves") << true << true << int(Dialogs::Yes) << 1 << true << "edited"
                                      << "edited";
    // Answering No puts the stored value back into the field even though the window closes.
    QTest::newRow("Setup, No reloads") << true << true << int(Dialogs::No) << 1 << true << "User"
                                       << "User";
    QTest::newRow("Setup, Cancel stays") << true << true << int(Dialogs::Cancel) << 1 << false << "edited"
                                         << "User";
}

void SetupFlowTest::closeQuery()
{
    QFETCH(bool, onSetup);
    QFETCH(bool, changed);
    QFETCH(int, answer);
    QFETCH(int, expectedQuestions);
    QFETCH(bool, closes);
    QFETCH(QString, expectedUser);
    QFETCH(QString, storedUser);

    writeIni(makeFolder("catalog", { "WP_Kat_god.zip" }));
    makeForm();
    // The window has to be visible first, since the test takes isVisible afterwards as its sign of
    // closing.
    showActive();
    if (onSetup)
        QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    if (changed)
        m_form->UserFtp->setText(QStringLiteral("edited"));
    // A rescan during the query would now list two files, so the count of 1 below shows that there
    // was none.
    makeFolder("catalog", { "WP_Kat_tek.zip" });
    TForm1::showStatus(m_form->Label5, TForm1::clGreen, QStringLiteral("первая"));
    TForm1::showStatus(m_form->StaticText1, TForm1::clGreen, QStringLiteral("вторая"));

    m_answer = answer;
    // Each page has its own close button, and only the one on the current page can be clicked.
    QTest::mouseClick(onSetup ? m_form->SpeedButton7 : m_form->SpeedButton10, Qt::LeftButton);

    QCOMPARE(m_questions, expectedQuestions);
    // Closing hides the window but m_form keeps the object, so its fields, list and labels can
    // still be read below.
    QCOMPARE(m_form->isVisible(), !closes);
    QCOMPARE(m_form->UserFtp->text(), expectedUser);
    QCOMPARE(stored().userFtp, storedUser);
    QCOMPARE(m_form->PageControl1->currentWidget(), onSetup ? m_form->TabSheet2 : m_form->TabSheet1);
    // Neither a new scan nor a status text.
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    QCOMPARE(m_form->Label5->text(), QStringLiteral("первая"));
    QCOMPARE(m_form->StaticText1->text(), QStringLiteral("вторая"));
    QVERIFY(m_errors.isEmpty());
}

void SetupFlowTest::closeQuery_yesWithRefusedSave_keepsWindowOpen()
{
    refuseWrites();
    makeForm();
    showActive();
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    m_form->UserFtp->setText(QStringLiteral("edited"));
    m_answer = Dialogs::Yes;

    // close returns false when the window refuses the close event. The answer was Yes, so it is
    // the failed save that holds the window open.
    QVERIFY(!m_form->close());
    QCOMPARE(m_questions, 1);
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_errors, QStringList { QStringLiteral("Unable to write to %1.").arg(iniPath()) });
    QCOMPARE(m_form->UserFtp->text(), QStringLiteral("edited"));
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
}

void SetupFlowTest::password_leavingField_data()
{
    QTest::addColumn<QString>("keys"); // typed with the caret at the end of the mask; "<clear>" empties first
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<QString>("expected");

    // A field that still shows the mask means no new entry, so the password from the file stays.
    QTest::newRow("untouched, Tab") << "" << Leave::Tab << "alt";
    // The text alone decides: typing the mask by hand is the same as not touching the field.
    QTest::newRow("mask typed again, Tab") << "<clear>-=HIDE=-" << Leave::Tab << "alt";
    QTest::newRow("cleared, Tab") << "<clear>" << Leave::Tab << "";
    // Anything that differs from the mask is taken literally, mask characters included, so "xy"
    // typed behind it gives "-=HIDE=-xy".
    QTest::newRow("typed after the mask, Tab") << "xy" << Leave::Tab << "-=HIDE=-xy";
    QTest::newRow("new, click on another field") << "<clear>neu" << Leave::Click << "neu";
    QTest::newRow("new, Enter") << "<clear>neu" << Leave::Enter << "neu";
    QTest::newRow("new, page left") << "<clear>neu" << Leave::PageSwitch << "neu";
    QTest::newRow("cleared, page left") << "<clear>" << Leave::PageSwitch << "";
    QTest::newRow("untouched, page left") << "" << Leave::PageSwitch << "alt";
}

void SetupFlowTest::password_leavingField()
{
    QFETCH(QString, keys);
    QFETCH(Leave, leave);
    QFETCH(QString, expected);

    writeIni(makeFolder("catalog", {}), QStringLiteral("alt"));
    makeForm();
    QCOMPARE(m_form->passPlain(), QStringLiteral("alt"));
    showActive();
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);

    m_form->PassFtp->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->PassFtp);
    // Drops any selection and puts the caret behind the mask, so typed keys are appended to it and
    // do not replace it.
    QTest::keyClick(m_form->PassFtp, Qt::Key_End);
    if (keys.startsWith(QLatin1String("<clear>"))) {
        // "<clear>" is 7 characters long, so "<clear>neu" leaves "neu" to be typed and "<clear>"
        // alone leaves nothing.
        keys.remove(0, 7);
        m_form->PassFtp->clear();
    }
    QTest::keyClicks(m_form->PassFtp, keys);
    // Nothing is taken while the caret is still in the field.
    QCOMPARE(m_form->passPlain(), QStringLiteral("alt"));

    switch (leave) {
    case Leave::Tab:
        QTest::keyClick(m_form->PassFtp, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_form->DirFtp);
        break;
    case Leave::Click:
        QTest::mouseClick(m_form->UserFtp, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), m_form->UserFtp);
        break;
    case Leave::Enter:
        // Enter moves on to the next field just as Tab does, so the entry is taken by the same
        // loss of focus.
        QTest::keyClick(m_form->PassFtp, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), m_form->DirFtp);
        break;
    case Leave::PageSwitch:
        QTest::mouseClick(m_form->SpeedButton6, Qt::LeftButton);
        // The comparison ran before the entry was taken, so there was nothing to ask.
        QCOMPARE(m_questions, 0);
        QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
        QCOMPARE(QApplication::focusWidget(), m_form->CheckListBox1);
        break;
    }
    QCOMPARE(m_form->passPlain(), expected);
    // The mask comes back whatever was entered, even for an empty password, so the field does not
    // show whether one is set.
    QCOMPARE(m_form->PassFtp->text(), TForm1::PasswordMask);

    // Leaving the field changes the password in memory only. This call saves it, after which the
    // file and the window agree again.
    m_form->BitBtn3Click();
    QCOMPARE(stored().passPlain, expected);
    QVERIFY(!m_form->SettingsChanged());
}

void SetupFlowTest::password_saveWhileTyping_storesPreviousPassword()
{
    writeIni(makeFolder("catalog", {}), QStringLiteral("alt"));
    makeForm();
    showActive();
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    m_form->PassFtp->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->PassFtp);
    m_form->PassFtp->clear();
    QTest::keyClicks(m_form->PassFtp, QStringLiteral("neu"));

    // Set directly rather than typed, so the focus stays in the password field. It also gives the
    // save a change that can be found in the file.
    m_form->UserFtp->setText(QStringLiteral("anna"));
    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(stored().userFtp, QStringLiteral("anna"));
    QCOMPARE(stored().passPlain, QStringLiteral("alt"));
    // Clicking the Save button does not take the focus, which is why the unfinished entry was not
    // taken and "alt" was stored.
    QCOMPARE(QApplication::focusWidget(), m_form->PassFtp);
    QCOMPARE(m_form->PassFtp->text(), QStringLiteral("neu"));
    // The comparison uses the password already taken and not the text in the field, so a
    // half-typed "neu" does not count as a change.
    QVERIFY(!m_form->SettingsChanged());

    // Taken when the focus leaves; only now does it differ from the file.
    QTest::keyClick(m_form->PassFtp, Qt::Key_Tab);
    QCOMPARE(m_form->passPlain(), QStringLiteral("neu"));
    QVERIFY(m_form->SettingsChanged());
}

// No focus-out event arrives in a window that is not active; the entry is taken all the same.
void SetupFlowTest::password_pageLeftInInactiveWindow_takesEntry()
{
    writeIni(makeFolder("catalog", {}), QStringLiteral("alt"));
    makeForm();
    m_form->SpeedButton2Click();
    m_form->PassFtp->setFocus();
    // The window is never shown here, so the focus is known only within it. That is why the form
    // is asked and not QApplication.
    QCOMPARE(m_form->focusWidget(), m_form->PassFtp);
    m_form->PassFtp->setText(QStringLiteral("neu"));

    // Called directly, since a window that is not shown gets no clicks.
    m_form->BitBtn4Click();
    QCOMPARE(m_form->passPlain(), QStringLiteral("neu"));
    QCOMPARE(m_form->PassFtp->text(), TForm1::PasswordMask);
    QCOMPARE(m_form->focusWidget(), m_form->CheckListBox1);
}

void SetupFlowTest::address_typedSavedAndReopened_data()
{
    QTest::addColumn<QString>("address");
    // The rows all contain colons, and one has a scheme in front. None of it may be cut off or
    // rewritten on the way to the file and back.
    QTest::newRow("bracketed with port") << QStringLiteral("[::1]:2121");
    QTest::newRow("explicit TLS") << QStringLiteral("ftpes://[::1]:990");
    QTest::newRow("bare") << QStringLiteral("2001:db8::10");
}

// IPv6 addresses go into data.ini as typed and come back unchanged; nothing connects.
void SetupFlowTest::address_typedSavedAndReopened()
{
    QFETCH(QString, address);
    writeIni(makeFolder("catalog", {}));
    makeForm();
    showActive();
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    m_form->IPFtp->setFocus(Qt::MouseFocusReason);
    m_form->IPFtp->clear();
    // Typed key by key, unlike setText, so anything in the field that rejected a character would
    // show up here.
    QTest::keyClicks(m_form->IPFtp, address);
    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(stored().ipFtp, address);
    // The raw file is read as well, because stored would hide a change that saving makes and
    // loading undoes.
    QFile ini(iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Dropping the carriage returns makes the comparison work with either line ending. The whole
    // line has to match, not just a part of it.
    QVERIFY(QString::fromUtf8(ini.readAll()).remove(u'\r').split(u'\n').contains(QStringLiteral("IPftp=") + address));

    // Without this, makeForm would construct the second window while the first still exists, as
    // the old one is released only on assignment.
    m_form.reset();
    makeForm();
    QCOMPARE(m_form->IPFtp->text(), address);
    QVERIFY(!m_form->SettingsChanged());
}

void SetupFlowTest::folderButton_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void SetupFlowTest::folderButton()
{
    QFETCH(bool, confirmed);
    const QString folder = makeFolder("old", { "WP_Kat_god.zip" });
    // Uses the platform's separators, the form in which the real dialog hands back its result.
    const QString chosen = QDir::toNativeSeparators(makeFolder("new", { "WP_Kat_tek.zip" }));
    writeIni(folder);
    makeForm();
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);

    QStringList startedAt;
    // Takes the place of the hook from init that aborts. It refers to locals of this test and
    // stays in place until cleanup removes it.
    Dialogs::folderHook = [&](const QString& start) -> std::optional<QString> {
        startedAt << start;
        if (confirmed)
            return chosen;
        return std::nullopt;
    };
    QTest::mouseClick(m_form->SpeedButton3, Qt::LeftButton);

    // Shows that the dialog was asked for once and was given the folder currently in the field.
    QCOMPARE(startedAt, QStringList { folder });
    QCOMPARE(m_form->DirLocal->text(), confirmed ? chosen : folder);
    // An ordinary edit: nothing saved, no new scan.
    QCOMPARE(stored().dirLocal, folder);
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    QCOMPARE(m_form->entryRecord(0)->fileName, QStringLiteral("WP_Kat_god.zip"));
    // A confirmed choice differs from the saved folder and so counts as a change; a cancelled one
    // leaves nothing to save.
    QCOMPARE(m_form->SettingsChanged(), confirmed);
}

// Finds the modal box once it is open and hands it to the check, which answers it. A box the check left
// open (a failed comparison returns early) is dismissed, so the test never hangs.
template <typename Box> static void whenOpen(const std::function<void(Box*)>& check)
{
    // The timer fires inside the event loop of the modal box, while the test itself is blocked in
    // the call that opened it. If no box of the wanted type is up yet, it arms itself again every
    // 10 ms.
    QTimer::singleShot(10, [check] {
        // Becomes null if the check causes the box to be deleted, which makes the test after the
        // check possible.
        QPointer<Box> box = qobject_cast<Box*>(QApplication::activeModalWidget());
        if (!box) {
            whenOpen<Box>(check);
            return;
        }
        check(box);
        if (box && box->isVisible())
            box->reject();
    });
}

void SetupFlowTest::folderDialog_startsInFolderAndOffersNoEditing()
{
    Dialogs::folderHook = nullptr;
    const QString start = makeFolder("start", {});
    makeFolder("start/inner", {});

    // A failed comparison in the lambda leaves only the lambda, and a check that never ran would
    // go unnoticed. The flag is therefore verified once the dialog has returned.
    bool checked = false;
    whenOpen<QFileDialog>([&](QFileDialog* dialog) {
        checked = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Укажите путь к папке"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(start).canonicalPath());
        // These are the object names inside Qt's own file dialog; a native system dialog would not
        // have them as child widgets.
        for (const char* name : { "newFolderButton", "fileNameEdit", "fileNameLabel" }) {
            auto* part = dialog->findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(part, name);
            QVERIFY2(!part->isVisible(), name);
        }
        // Confirming at once gives the start folder itself.
        static_cast<QDialog*>(dialog)->accept();
    });
    // Blocks until the armed check has closed the dialog.
    const std::optional<QString> chosen = Dialogs::chooseFolder(nullptr, start);
    QVERIFY(checked);
    QVERIFY(chosen);
    QCOMPARE(QDir(*chosen).canonicalPath(), QDir(start).canonicalPath());
    // Converting the result once more changes nothing, so it already had native separators.
    QCOMPARE(*chosen, QDir::toNativeSeparators(*chosen));

    // Another folder picked in the list.
    whenOpen<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(QStringLiteral("inner"));
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<QString> inner = Dialogs::chooseFolder(nullptr, start);
    QVERIFY(inner);
    QCOMPARE(QDir(*inner).canonicalPath(), QDir(start + QStringLiteral("/inner")).canonicalPath());
}

void SetupFlowTest::folderDialog_cancel_givesNothing()
{
    Dialogs::folderHook = nullptr;
    const QString missing = m_dir->filePath(QStringLiteral("no such folder"));
    bool checked = false;
    whenOpen<QFileDialog>([&](QFileDialog* dialog) {
        checked = true;
        // A start folder that does not exist only means no pre-selection.
        QVERIFY(QDir(dialog->directory()).exists());
        dialog->reject();
    });
    // A rejected dialog gives an empty optional, which is not the same as an empty path.
    QVERIFY(!Dialogs::chooseFolder(nullptr, missing));
    QVERIFY(checked);
}

void SetupFlowTest::question_box_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("Yes") << "Yes" << int(Dialogs::Yes);
    QTest::newRow("Enter takes the default") << "Enter" << int(Dialogs::Yes);
    QTest::newRow("No") << "No" << int(Dialogs::No);
    QTest::newRow("Cancel") << "Cancel" << int(Dialogs::Cancel);
    // Esc and the close box count as Cancel, so dismissing the question neither saves nor throws
    // away the edits.
    QTest::newRow("Esc") << "Esc" << int(Dialogs::Cancel);
    QTest::newRow("close box") << "close" << int(Dialogs::Cancel);
}

void SetupFlowTest::question_box()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    // Takes out the counting hook from init, so that the real message box opens.
    Dialogs::askSaveHook = nullptr;

    bool checked = false;
    whenOpen<QMessageBox>([&](QMessageBox* box) {
        checked = true;
        QCOMPARE(box->text(), QStringLiteral("Настройки были изменены! Сохранить?"));
        QCOMPARE(box->windowTitle(), QStringLiteral("Сохранить"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // defaultButton returns a QPushButton pointer and button a QAbstractButton pointer.
        // QCOMPARE wants both sides of one type, hence the cast.
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
        // The program runs under a Russian system locale here, so the toolkit's labels are Russian.
        QCOMPARE(box->button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
        // The ampersand marks the shortcut letter in a label and is not part of the visible word,
        // so it is removed before comparing.
        QCOMPARE(box->button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
        QCOMPARE(box->button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
        if (how == QLatin1String("Yes"))
            box->button(QMessageBox::Yes)->click();
        else if (how == QLatin1String("No"))
            box->button(QMessageBox::No)->click();
        else if (how == QLatin1String("Cancel"))
            box->button(QMessageBox::Cancel)->click();
        else if (how == QLatin1String("Enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == QLatin1String("Esc"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    QCOMPARE(Dialogs::askSaveChanges(nullptr), expected);
    QVERIFY(checked);
}

// Written out in place of QTEST_MAIN because the tests need CatalogApplication and the locale has
// to be set before it is constructed.
int main(int argc, char** argv)
{
    // A Russian system: the toolkit's own button labels must follow it.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qputenv("LANG", "ru_RU.UTF-8");
    CatalogApplication app(argc, argv);
    // Fixes the font resolution at 96 dpi, so the layout does not depend on the screen's setting.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    SetupFlowTest test;
    // QTEST_MAIN would do this itself; it tells QTest where the source file lies, which it uses to
    // find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SetupFlowTest.moc"
