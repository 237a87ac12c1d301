/*
 * Builds the main window for real in each test, drives it through its public controls and
 * handlers, and checks layout, focus, folder scans, settings and the about box. Before every test
 * function and data row, init() creates an empty temporary folder, points the settings path into
 * it and replaces the dialogs with hooks; cleanup() undoes this. The window reads data.ini and
 * scans the local folder while it is constructed, so a test prepares files, settings or hooks
 * first and calls makeForm() afterwards. Error texts that would open a box collect in m_errors.
 * Form1, Form4, the hooks and the settings path are shared by the whole process, which is why they
 * are set and cleared around each test.
 */
#include "ui/mainform.h"
#include "BuildConfig.h"
#include "base/AppError.h"
#include "settings/SettingsStore.h"
#include "ui/CatalogApplication.h"
#include "ui/Dialogs.h"
#include "ui/about.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

class MainFormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window_isFixedWithMinimiseAndClose();
    void buttons_neverTakeFocus();
    void pictures_areAllPresent();
    void passwordField_showsOneAsteriskPerCharacter();

    void placeOnScreen_data();
    void placeOnScreen();
    void window_opensPlacedOnPrimaryScreen();
    void window_opensOnGeneralPage();

    void enterKey_walksTabStops_data();
    void enterKey_walksTabStops();
    void enterKey_withNothingFocused_goesToPageContainer();
    void otherKeys_reachTheFocusedField();

    void failureWhilePreparing_isShownAndWindowStillOpens();

    void scan_missingFolder_showsRedTextAndEmptyList();
    void scan_listsMatchingFilesUnticked_withRecords();
    void scan_againClearsTicksAndKeepsStatusLine();
    void scan_largeFile_keepsFullSize();

    void settingsChanged_followsEachField();
    void save_writesFieldsAndLeavesNothingChanged();
    void save_failure_reachesCaller();
    void loadSettings_readsStoredValues();

    void closeButtons_closeWindow_data();
    void closeButtons_closeWindow();
    void aboutBox_opensAtMainWindowTopLeft();

private:
    void makeForm();
    QWidget* control(const QString& name) const;
    QString makeFolder(const QStringList& files);
    void writeIni(const QString& body);

    // Holds data.ini and the sample catalogue of the current test; destroying it deletes both from
    // disk.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the window under test. The global Form1 points to the same object without owning it.
    std::unique_ptr<TForm1> m_form;
    // Texts received by Dialogs::errorHook since init(), in order of arrival. Tests compare its
    // size or content, so an unexpected error shows up here and not in a blocking box.
    QStringList m_errors;
};

// Qt Test calls this before each data row too, so rows of one table do not share a folder or a
// window. The form is not built here, because several tests must write files or install a hook
// before its constructor runs.
void MainFormTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Must precede makeForm(): the form loads its settings during construction. The file does not
    // exist yet, so a test that writes nothing gets the default field values.
    SettingsStore::setPathForTests(m_dir->filePath(QStringLiteral("data.ini")));
    m_errors.clear();
    Dialogs::errorHook = [this](const QString& text) { m_errors << text; };
    // The folder button opens a modal dialog; here it is only clicked, and the dialog is cancelled.
    Dialogs::folderHook = [](const QString&) { return std::optional<QString>(); };
    TForm1::loadSettingsHookForTests = nullptr;
}

// The window goes first, while the hooks and the folder it may use still exist. The hooks follow,
// since the error hook captures this object, and the folder is removed last.
void MainFormTest::cleanup()
{
    m_form.reset();
    Form1 = nullptr;
    TForm1::loadSettingsHookForTests = nullptr;
    Dialogs::errorHook = nullptr;
    Dialogs::folderHook = nullptr;
    m_dir.reset();
}

// Form1 is assigned after the constructor returns, so it is still null while the form loads its
// settings and runs its first scan.
void MainFormTest::makeForm()
{
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
}

// Finds a control by object name anywhere below the form, which lets data tables refer to controls
// as text. An unknown name gives null.
QWidget* MainFormTest::control(const QString& name) const
{
    return m_form->findChild<QWidget*>(name);
}

// Creates the folder "catalog" with the given files and returns its path; DirLocal still has to be
// set by the caller or through data.ini.
QString MainFormTest::makeFolder(const QStringList& files)
{
    const QString folder = m_dir->filePath(QStringLiteral("catalog"));
    QDir().mkpath(folder);
    for (const QString& name : files) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot create a sample file");
        // 1500 bytes lie between one and two KiB, so the size column must show 1500 / 1024 = 1
        // with the fraction dropped, while the stored record keeps 1500.
        file.write(QByteArray(1500, 'x'));
    }
    return folder;
}

// Has an effect only when called before makeForm(). The file object closes at the end of this
// function, so the text is on disk when the form reads it.
void MainFormTest::writeIni(const QString& body)
{
    QFile file(m_dir->filePath(QStringLiteral("data.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body.toLocal8Bit());
}

// Every control of both pages: parent, geometry relative to the parent, text.
void MainFormTest::controls_data()
{
    // The row name is not just a label: controls() uses it as the object name to look up.
    // Positions are relative to the named parent, so moving a toolbar does not alter the rows of
    // its buttons.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("PageControl1") << "Form1" << QRect(0, 0, 321, 293) << "";
    QTest::newRow("ToolBar2") << "TabSheet1" << QRect(0, 0, 313, 54) << "";
    // The buttons of a bar adjoin without gaps: 0 + 64 = 64 for the separator, 64 + 51 = 115, then
    // 179 and 243. A changed width therefore shifts every later row of the same bar.
    QTest::newRow("SpeedButton2") << "ToolBar2" << QRect(0, 3, 64, 48) << "Выгрузить";
    QTest::newRow("ToolButton2") << "ToolBar2" << QRect(64, 3, 51, 48) << "";
    QTest::newRow("SpeedButton4") << "ToolBar2" << QRect(115, 3, 64, 48) << "Настройки";
    QTest::newRow("SpeedButton9") << "ToolBar2" << QRect(179, 3, 64, 48) << "О прогр...";
    QTest::newRow("SpeedButton10") << "ToolBar2" << QRect(243, 3, 64, 48) << "Закрыть";
    QTest::newRow("Label1") << "TabSheet1" << QRect(7, 54, 150, 13) << "Список файлов для выгрузки";
    QTest::newRow("CheckListBox1") << "TabSheet1" << QRect(2, 67, 307, 153) << "";
    QTest::newRow("ProgressBar1") << "TabSheet1" << QRect(2, 226, 307, 17) << "";
    QTest::newRow("Bevel2") << "TabSheet1" << QRect(1, 251, 308, 31) << "";
    // Without data.ini the folder field is empty, and the first scan says so.
    QTest::newRow("Label5") << "TabSheet1" << QRect(4, 254, 292, 25) << "Каталог  не существует, проверти настройки!";

    QTest::newRow("ToolBar1") << "TabSheet2" << QRect(0, 0, 313, 54) << "";
    QTest::newRow("SpeedButton5") << "ToolBar1" << QRect(0, 3, 64, 48) << "Сохранить";
    QTest::newRow("SpeedButton6") << "ToolBar1" << QRect(64, 3, 64, 48) << "Назад";
    QTest::newRow("ToolButton1") << "ToolBar1" << QRect(128, 3, 51, 48) << "";
    QTest::newRow("SpeedButton8") << "ToolBar1" << QRect(179, 3, 64, 48) << "О прогр...";
    QTest::newRow("SpeedButton7") << "ToolBar1" << QRect(243, 3, 64, 48) << "Закрыть";
    // The example host comes from the build configuration and is joined to the caption at compile
    // time, so the macro must be a plain string literal.
    QTest::newRow("Label2") << "TabSheet2" << QRect(1, 53, 251, 13)
                            << QStringLiteral("Адрес FTP сервера(пример: " BUILD_EXAMPLE_FTP_HOST ":2121):");
    QTest::newRow("IPFtp") << "TabSheet2" << QRect(1, 67, 310, 21) << QStringLiteral(BUILD_DEFAULT_FTP_HOST);
    QTest::newRow("Label4") << "TabSheet2" << QRect(1, 87, 34, 13) << "Логин:";
    QTest::newRow("UserFtp") << "TabSheet2" << QRect(1, 100, 161, 21) << "User";
    QTest::newRow("LabelPass") << "TabSheet2" << QRect(168, 87, 41, 13) << "Пароль:";
    // The text is the mask the field holds in place of a password, not what the user sees; echo
    // mode turns it into asterisks.
    QTest::newRow("PassFtp") << "TabSheet2" << QRect(168, 100, 143, 21) << "-=HIDE=-";
    QTest::newRow("Label3") << "TabSheet2" << QRect(1, 120, 122, 13) << "Каталог на FTP сервере";
    QTest::newRow("DirFtp") << "TabSheet2" << QRect(1, 134, 310, 21) << "2";
    QTest::newRow("Passiv") << "TabSheet2" << QRect(1, 156, 177, 17) << "Пассивный режим обмена";
    QTest::newRow("Label6") << "TabSheet2" << QRect(1, 174, 144, 13) << "Имена файлов для выгруки:";
    QTest::newRow("FileFilter") << "TabSheet2" << QRect(1, 189, 310, 21) << "WP_Kat_god.zip, WP_Kat_tek.zip";
    QTest::newRow("Label7") << "TabSheet2" << QRect(1, 213, 111, 13) << "Лоакальный каталог:";
    QTest::newRow("DirLocal") << "TabSheet2" << QRect(1, 227, 281, 21) << "";
    QTest::newRow("SpeedButton3") << "TabSheet2" << QRect(287, 227, 23, 22) << "";
    QTest::newRow("Bevel1") << "TabSheet2" << QRect(1, 250, 281, 31) << "";
    QTest::newRow("StaticText1") << "TabSheet2" << QRect(2, 253, 272, 25) << "";
    QTest::newRow("SpeedButton1") << "TabSheet2" << QRect(287, 255, 23, 22) << "";
}

void MainFormTest::controls()
{
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    makeForm();
    m_form->show();

    QWidget* widget = control(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    auto* label = qobject_cast<QLabel*>(widget);
    // Captions without word wrap may be wider than the table says. Label4 is excepted and must
    // match exactly, as must the wrapping labels Label5 and StaticText1, whose text breaks inside
    // a fixed box.
    const bool growsToText = label && !label->wordWrap() && label->objectName() != QLatin1String("Label4");
    if (growsToText) {
        // Captions keep their place and grow when the face in use is wider than the one the layout assumes.
        QCOMPARE(widget->pos(), geometry.topLeft());
        QCOMPARE(widget->height(), geometry.height());
        QVERIFY(widget->width() >= geometry.width());
        QVERIFY(widget->width() >= label->sizeHint().width());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    // Stays null for bars, bevels, the list and the progress bar. A null QString compares equal to
    // the empty text in their rows.
    QString shown;
    if (label)
        shown = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    QCOMPARE(shown, text);
}

void MainFormTest::window_isFixedWithMinimiseAndClose()
{
    makeForm();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Выгрузка каталогов подписки"));
    // Equal size, minimum and maximum are what keep the user from resizing the window; the cleared
    // maximise flag further down removes the other way to change it.
    QCOMPARE(m_form->size(), QSize(320, 295));
    QCOMPARE(m_form->minimumSize(), QSize(320, 295));
    QCOMPARE(m_form->maximumSize(), QSize(320, 295));
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!m_form->windowIcon().isNull());

    // The pages fill the container inside its border, so page coordinates are those of the layout tables.
    QCOMPARE(m_form->TabSheet1->geometry(), QRect(4, 4, 313, 285));
    // Follows from the container's 321 x 293 with a border of 4 on each side: 321 - 8 = 313 and
    // 293 - 8 = 285. The toolbars are 313 wide to span the page.
    QCOMPARE(m_form->TabSheet2->geometry(), QRect(4, 4, 313, 285));
    QCOMPARE(m_form->TabSheet1->windowTitle(), QStringLiteral("General"));
    QCOMPARE(m_form->TabSheet2->windowTitle(), QStringLiteral("Setup"));
    QCOMPARE(m_form->ProgressBar1->minimum(), 0);
    QCOMPARE(m_form->ProgressBar1->maximum(), 100);
    QCOMPARE(m_form->SpeedButton1->toolTip(), QStringLiteral("Тест соединения"));
    QVERIFY(m_form->Label5->wordWrap());
    QVERIFY(m_form->StaticText1->wordWrap());
}

void MainFormTest::buttons_neverTakeFocus()
{
    makeForm();
    const auto buttons = m_form->findChildren<QToolButton*>();
    // These are SpeedButton1 to SpeedButton10. ToolButton1 and ToolButton2 are spacers in the bars
    // and, despite their names, not QToolButton objects. Adding a button means changing this
    // count.
    QCOMPARE(buttons.size(), 10);
    for (QToolButton* button : buttons) {
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        // The two small buttons sit beside the fields on the settings page, 23 x 22 in size, where
        // a caption would not fit.
        const bool small = button->objectName() == QLatin1String("SpeedButton1")
            || button->objectName() == QLatin1String("SpeedButton3");
        QCOMPARE(button->iconSize(), small ? QSize(16, 16) : QSize(24, 24));
        QCOMPARE(button->toolButtonStyle(), small ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    }

    // Clicking one leaves the focus in the field being edited.
    m_form->show();
    // QApplication::focusWidget() is null while no window of the program is active, so focus can
    // be checked only after activation.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->UserFtp->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_form->UserFtp);
    // The click runs the folder handler, but the hook from init() returns an empty optional, which
    // stands for a cancelled dialog. So the click returns at once and the focus can be compared.
    QTest::mouseClick(m_form->SpeedButton3, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->UserFtp);
}

// A missing resource causes no build error and loads as an empty picture. The first loop checks
// the resource paths, the second checks that every button really got an image at its own icon
// size.
void MainFormTest::pictures_areAllPresent()
{
    makeForm();
    for (const char* name : { "upload", "settings", "about", "close", "save", "back", "folder", "connection-test",
             "program-64", "program-256" }) {
        const QString path = QStringLiteral(":/icons/%1.png").arg(QLatin1String(name));
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
    for (QToolButton* button : m_form->findChildren<QToolButton*>()) {
        const QPixmap picture = button->icon().pixmap(button->iconSize());
        QVERIFY2(!picture.isNull(), qPrintable(button->objectName()));
    }
}

void MainFormTest::passwordField_showsOneAsteriskPerCharacter()
{
    makeForm();
    QCOMPARE(m_form->PassFtp->echoMode(), QLineEdit::Password);
    // The mask "-=HIDE=-" has eight characters, hence eight asterisks. The second check with "abc"
    // shows that the count follows the text and is not fixed.
    QCOMPARE(m_form->PassFtp->displayText(), QStringLiteral("********"));
    m_form->PassFtp->setText(QStringLiteral("abc"));
    QCOMPARE(m_form->PassFtp->displayText(), QStringLiteral("***"));
}

// The expected points follow x = width / 2 - outer width / 2 and y = height / 3 - outer height /
// 2, plus the screen's origin. For 1366x768 and 327 x 325 this is 683 - 163 = 520 and 256 - 162 =
// 94; halving the difference would give 519.
void MainFormTest::placeOnScreen_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("expected");
    // Each quotient truncates on its own: 683 - 163, not (1366 - 327) / 2.
    QTest::newRow("1366x768") << QRect(0, 0, 1366, 768) << QSize(327, 325) << QPoint(520, 94);
    // A window larger than the screen is not pushed back inside: 300 / 2 - 400 / 2 = -50, so it
    // overhangs both sides equally.
    QTest::newRow("wider than screen") << QRect(0, 0, 300, 200) << QSize(400, 100) << QPoint(-50, 16);
    QTest::newRow("taller than screen") << QRect(0, 0, 1024, 300) << QSize(320, 400) << QPoint(352, -100);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QSize(320, 295) << QPoint(800, 213);
    // Same sizes as the first row, moved by the screen's origin: 1920 + 520 = 2440 and 100 + 94 =
    // 194.
    QTest::newRow("screen not at origin") << QRect(1920, 100, 1366, 768) << QSize(327, 325) << QPoint(2440, 194);
}

void MainFormTest::placeOnScreen()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, outer);
    QFETCH(QPoint, expected);
    QCOMPARE(TForm1::placeOnScreen(screen, outer), expected);
}

void MainFormTest::window_opensPlacedOnPrimaryScreen()
{
    makeForm();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(m_form->pos(), TForm1::placeOnScreen(screen, m_form->frameGeometry().size()));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The expected point is computed anew because the frame size may become known only once the
    // window is shown. The position has to fit the frame as it is now, not as it was before.
    QCOMPARE(m_form->pos(), TForm1::placeOnScreen(screen, m_form->frameGeometry().size()));
}

void MainFormTest::window_opensOnGeneralPage()
{
    makeForm();
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
    // Whatever page was current before, preparing the window shows "General".
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    // Called by hand to repeat the preparation on a window that has already been switched to the
    // other page.
    m_form->FormCreate();
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
}

// The first name in a walk gets the focus directly and each further name is expected after one key
// press. The long row makes eight presses, passes through the page container and wraps to its
// start; the short row begins at the container itself.
void MainFormTest::enterKey_walksTabStops_data()
{
    QTest::addColumn<bool>("setupPage");
    QTest::addColumn<QStringList>("walk");
    QTest::newRow("Setup") << true
                           << QStringList { "IPFtp", "UserFtp", "PassFtp", "DirFtp", "Passiv", "FileFilter", "DirLocal",
                                  "PageControl1", "IPFtp" };
    QTest::newRow("Setup from container") << true << QStringList { "PageControl1", "IPFtp", "UserFtp" };
    QTest::newRow("General") << false
                             << QStringList { "CheckListBox1", "PageControl1", "CheckListBox1", "PageControl1" };
}

void MainFormTest::enterKey_walksTabStops()
{
    QFETCH(bool, setupPage);
    QFETCH(QStringList, walk);
    makeForm();
    if (setupPage)
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    // Counts the signals a field or the list would emit if it handled the key itself. It must stay
    // 0, which proves the form takes the key before the focused control does.
    int returnsSeen = 0;
    for (QLineEdit* edit : m_form->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::returnPressed, this, [&returnsSeen] { ++returnsSeen; });
    connect(m_form->CheckListBox1, &QListWidget::itemActivated, this, [&returnsSeen] { ++returnsSeen; });
    const bool passivBefore = m_form->Passiv->isChecked();

    control(walk.first())->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), control(walk.first()));
    // The key goes to whatever has the focus now, so one wrong step also sends the following
    // presses to the wrong place; the comparison inside the loop stops at the first one.
    for (qsizetype i = 1; i < walk.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget()->objectName(), walk.at(i));
    }
    // The keypad key moves on the same way.
    control(walk.first())->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), control(walk.first()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QCOMPARE(QApplication::focusWidget()->objectName(), walk.at(1));

    QCOMPARE(returnsSeen, 0);
    // Enter passes over the check box in the walk and must not toggle it.
    QCOMPARE(m_form->Passiv->isChecked(), passivBefore);
}

void MainFormTest::enterKey_withNothingFocused_goesToPageContainer()
{
    makeForm();
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // The precondition of this case: without it the key would reach a field and the ordinary walk
    // would be tested instead.
    QCOMPARE(m_form->focusWidget(), nullptr);
    QTest::keyClick(m_form.get(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), m_form->PageControl1);
}

void MainFormTest::otherKeys_reachTheFocusedField()
{
    makeForm();
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    m_form->DirFtp->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_form->DirFtp);
    m_form->DirFtp->clear();
    // The space is part of the test: it must arrive as text, as must the letters, since the form
    // intercepts keys on their way to the field.
    QTest::keyClicks(m_form->DirFtp, QStringLiteral("ab c"));
    QTest::keyClick(m_form->DirFtp, Qt::Key_Tab);
    QCOMPARE(m_form->DirFtp->text(), QStringLiteral("ab c"));
    QCOMPARE(QApplication::focusWidget(), m_form->Passiv); // Tab walks the same order as Enter
}

void MainFormTest::failureWhilePreparing_isShownAndWindowStillOpens()
{
    // Must be set before makeForm(), because the constructor is what calls it. The exception may
    // not leave the constructor, otherwise no window would exist to be shown.
    TForm1::loadSettingsHookForTests = [] { throw AppError(QStringLiteral("Файл настроек недоступен")); };
    makeForm();
    // The thrown text has no full stop and the reported one does; it is added on the way to the
    // error box.
    QCOMPARE(m_errors, QStringList { QStringLiteral("Файл настроек недоступен.") });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
    // The scan after the failed step did not run: no missing-folder text for the empty folder field.
    QCOMPARE(m_form->Label5->text(), QString());
    QCOMPARE(m_form->CheckListBox1->count(), 0);
    // 1 is the value before any scan. A scan of a missing folder leaves 0, as the next test shows,
    // so this tells a skipped scan from one that found nothing.
    QCOMPARE(m_form->workSize(), qint64(1));
}

void MainFormTest::scan_missingFolder_showsRedTextAndEmptyList()
{
    makeForm(); // no data.ini: the folder field is empty
    // The two spaces are right: the text is "Каталог " + folder + " не существует...", and the
    // folder is empty here.
    QCOMPARE(m_form->Label5->text(), QStringLiteral("Каталог  не существует, проверти настройки!"));
    QCOMPARE(m_form->Label5->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(m_form->CheckListBox1->count(), 0);
    QCOMPARE(m_form->workSize(), qint64(0));

    m_form->DirLocal->setText(m_dir->filePath(QStringLiteral("nowhere")));
    // Repeats the scan with the text now in DirLocal; nothing has to be saved first.
    m_form->SpeedButton4Click();
    QCOMPARE(m_form->Label5->text(),
        QStringLiteral("Каталог ") + m_dir->filePath(QStringLiteral("nowhere"))
            + QStringLiteral(" не существует, проверти настройки!"));
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::scan_listsMatchingFilesUnticked_withRecords()
{
    // The name in small letters differs from the filter only by case and must not be listed, so
    // matching is case-sensitive. The default filter is in force, as there is no data.ini.
    const QString folder = makeFolder({ "WP_Kat_god.zip", "WP_Kat_tek.zip", "wp_kat_god.zip", "other.txt" });
    QDir(folder).mkdir(QStringLiteral("WP_Kat_old.zip"));
    makeForm();
    m_form->DirLocal->setText(folder);
    m_form->SpeedButton4Click();

    QListWidget* list = m_form->CheckListBox1;
    QCOMPARE(list->count(), 2);
    QStringList names;
    for (int row = 0; row < list->count(); ++row) {
        const TForm1::fileinf* record = m_form->entryRecord(row);
        QVERIFY(record);
        names << record->fileName;
        QCOMPARE(list->item(row)->checkState(), Qt::Unchecked);
        QVERIFY(list->item(row)->flags().testFlag(Qt::ItemIsUserCheckable));
        QCOMPARE(record->fileSize, qint64(1500));
        QVERIFY(record->fullName.endsWith(record->fileName));
        QVERIFY(QFile::exists(record->fullName));
        QCOMPARE(list->item(row)->text(),
            record->fileName + QStringLiteral(" от ") + record->fileDate + QStringLiteral(" размер:1 кбайт"));
    }
    // The order of the rows is not part of the contract, so the names are sorted before comparing.
    names.sort();
    QCOMPARE(names, (QStringList { "WP_Kat_god.zip", "WP_Kat_tek.zip" }));
    // The sum covers the listed files although none is ticked: 1500 + 1500.
    QCOMPARE(m_form->workSize(), qint64(3000));
    // A row past the end gives null, so callers can test the result and need no range check of
    // their own.
    QCOMPARE(m_form->entryRecord(2), nullptr);
}

void MainFormTest::scan_againClearsTicksAndKeepsStatusLine()
{
    const QString folder = makeFolder({ "WP_Kat_god.zip" });
    makeForm(); // the first scan leaves the missing-folder text in red
    const QString missingText = m_form->Label5->text();
    m_form->DirLocal->setText(folder);
    m_form->SpeedButton4Click();
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    m_form->CheckListBox1->item(0)->setCheckState(Qt::Checked);

    m_form->SpeedButton4Click();
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    // The list is rebuilt by each scan, so ticks set before it are lost.
    QCOMPARE(m_form->CheckListBox1->item(0)->checkState(), Qt::Unchecked);
    // A scan that finds the folder does not touch the status line.
    QCOMPARE(m_form->Label5->text(), missingText);
    QCOMPARE(m_form->Label5->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Clearing the text keeps the colour.
    m_form->Label5->clear();
    QCOMPARE(m_form->Label5->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

void MainFormTest::scan_largeFile_keepsFullSize()
{
    const QString folder = makeFolder({ "WP_Kat_god.zip" });
    const qint64 big = (qint64(5) << 30) + 123; // above both 2 GiB and 4 GiB; sparse, so no disk space is used
    QFile file(folder + QStringLiteral("/WP_Kat_tek.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(big));
    file.close();
    makeForm();
    m_form->DirLocal->setText(folder);
    m_form->SpeedButton4Click();
    QCOMPARE(m_form->CheckListBox1->count(), 2);
    // The total must be 64-bit as well: 5368709243 + 1500 does not fit in 32 bits.
    QCOMPARE(m_form->workSize(), big + 1500);
    for (int row = 0; row < 2; ++row) {
        const TForm1::fileinf* record = m_form->entryRecord(row);
        if (record->fileName == QLatin1String("WP_Kat_tek.zip")) {
            QCOMPARE(record->fileSize, big);
            // (5 * 1024^3 + 123) / 1024 is 5242880 with the remainder of 123 bytes dropped.
            QVERIFY(m_form->CheckListBox1->item(row)->text().endsWith(QStringLiteral(" размер:5242880 кбайт")));
        }
    }
}

// Compares the fields with what is stored. Each field is put back before the next one is altered,
// so a true result can come only from the field just changed.
void MainFormTest::settingsChanged_followsEachField()
{
    makeForm(); // no data.ini: the fields hold the defaults
    QVERIFY(!m_form->SettingsChanged());

    m_form->UserFtp->setText(QStringLiteral("user"));
    QVERIFY(m_form->SettingsChanged()); // letter case counts
    m_form->UserFtp->setText(QStringLiteral("User"));
    QVERIFY(!m_form->SettingsChanged());

    m_form->Passiv->setChecked(true);
    QVERIFY(m_form->SettingsChanged());
    m_form->Passiv->setChecked(false);

    m_form->DirLocal->setText(QStringLiteral("/srv"));
    QVERIFY(m_form->SettingsChanged());
    m_form->DirLocal->clear();

    // The password field shows only the mask; what it holds while being edited is not compared.
    m_form->PassFtp->setText(QStringLiteral("typed"));
    QVERIFY(!m_form->SettingsChanged());
}

void MainFormTest::save_writesFieldsAndLeavesNothingChanged()
{
    const QString folder = makeFolder({ "WP_Kat_god.zip" });
    makeForm();
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->IPFtp->setText(QStringLiteral("127.0.0.1:2121"));
    m_form->UserFtp->setText(QStringLiteral("operator"));
    m_form->DirFtp->setText(QStringLiteral("incoming"));
    m_form->Passiv->setChecked(true);
    m_form->FileFilter->setText(QStringLiteral("WP_Kat_god.zip"));
    m_form->DirLocal->setText(folder);
    m_form->StaticText1->setText(QStringLiteral("прежний текст"));
    QVERIFY(m_form->SettingsChanged());

    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton); // "Сохранить"
    QVERIFY(m_errors.isEmpty());
    QVERIFY(!m_form->SettingsChanged());

    // Reads the file through a store of its own, so the check covers what reached the disk and not
    // what the form remembers. It needs the key of this build.
    const Settings stored = SettingsStore(SettingsStore::defaultPath(), QStringLiteral(BUILD_SCRAMBLE_KEY)).load();
    QCOMPARE(stored.ipFtp, QStringLiteral("127.0.0.1:2121"));
    QCOMPARE(stored.userFtp, QStringLiteral("operator"));
    // PassFtp still holds the mask during the save; an empty result proves that the mask was not
    // stored as if it were a password.
    QCOMPARE(stored.passPlain, QString());
    QCOMPARE(stored.dirFtp, QStringLiteral("incoming"));
    QCOMPARE(stored.passiv, true);
    QCOMPARE(stored.fileFilter, QStringLiteral("WP_Kat_god.zip"));
    QCOMPARE(stored.dirLocal, folder);

    // Saving changes nothing on the window: same page, same status text, no new scan.
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    QCOMPARE(m_form->StaticText1->text(), QStringLiteral("прежний текст"));
    // The folder contains a file that matches the filter, so a scan would have given 1.
    QCOMPARE(m_form->CheckListBox1->count(), 0);
    QCOMPARE(m_form->PassFtp->text(), TForm1::PasswordMask);
}

void MainFormTest::save_failure_reachesCaller()
{
    // A folder where the file should be: no one, not even root, can write the file there.
    QDir().mkpath(m_dir->filePath(QStringLiteral("data.ini")));
    makeForm();
    // Called directly, the handler lets the exception out. Clicked, it passes through the
    // application object, which reports it; both paths are checked here.
    QVERIFY_THROWS_EXCEPTION(AppError, m_form->BitBtn3Click());

    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    // Exactly one text, from the click. So loading with a folder in place of the file reported
    // nothing, and neither did the direct call.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().startsWith(QStringLiteral("Unable to write to ")), qPrintable(m_errors.first()));
    QVERIFY(m_errors.first().contains(QStringLiteral("data.ini")));
}

void MainFormTest::loadSettings_readsStoredValues()
{
    const QString folder = makeFolder({ "WP_Kat_tek.zip" });
    writeIni(QStringLiteral("[FTP]\nIPftp=127.0.0.1\nUserFtp=anna\nDirFtp=in\nFileFilter=WP_Kat_tek.zip\n"
                            "Passiv=1\nDirLocal=%1\n")
                 .arg(folder));
    makeForm();
    QCOMPARE(m_form->IPFtp->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_form->UserFtp->text(), QStringLiteral("anna"));
    QCOMPARE(m_form->DirFtp->text(), QStringLiteral("in"));
    QCOMPARE(m_form->FileFilter->text(), QStringLiteral("WP_Kat_tek.zip"));
    QVERIFY(m_form->Passiv->isChecked());
    QCOMPARE(m_form->DirLocal->text(), folder);
    // The ini text has no password entry. The field shows the mask all the same, so its content
    // does not tell whether a password is stored.
    QCOMPARE(m_form->passPlain(), QString());
    QCOMPARE(m_form->PassFtp->text(), TForm1::PasswordMask);
    // The first scan used the loaded folder.
    QCOMPARE(m_form->CheckListBox1->count(), 1);
    QCOMPARE(m_form->Label5->text(), QString());
    QVERIFY(!m_form->SettingsChanged());
}

void MainFormTest::closeButtons_closeWindow_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("setupPage");
    QTest::newRow("General") << "SpeedButton10" << false;
    QTest::newRow("Setup") << "SpeedButton7" << true;
}

void MainFormTest::closeButtons_closeWindow()
{
    QFETCH(QString, button);
    QFETCH(bool, setupPage);
    makeForm();
    if (setupPage)
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::mouseClick(control(button), Qt::LeftButton);
    // Waits and repeats the check, so it also holds if the window closes a little after the click.
    QTRY_VERIFY(!m_form->isVisible());
}

void MainFormTest::aboutBox_opensAtMainWindowTopLeft()
{
    makeForm();
    // Lives on the stack and is destroyed when the function ends, before cleanup() destroys the
    // main window it was built on. The handlers reach it through Form4.
    TForm4 about(m_form.get());
    Form4 = &about;
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    QList<QPoint> shownAt;
    // The about box is modal, so the click does not return until it closes. The timer has to be
    // queued before the click; it then fires in the box's own event loop, notes the position and
    // closes it. One call serves one opening.
    const auto closeWhenShown = [&] {
        QTimer::singleShot(0, &about, [&] {
            shownAt << about.pos();
            about.reject();
        });
    };
    for (const char* button : { "SpeedButton9", "SpeedButton8" }) {
        closeWhenShown();
        if (QLatin1String(button) == QLatin1String("SpeedButton8"))
            m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
        QTest::mouseClick(control(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // Moving the window shows that the position is taken at each opening and not remembered from
    // the first one.
    m_form->move(m_form->pos() + QPoint(37, 21));
    closeWhenShown();
    m_form->SpeedButton9Click();
    Form4 = nullptr;

    QCOMPARE(shownAt.size(), 3);
    QCOMPARE(shownAt.at(0), shownAt.at(1));
    QCOMPARE(shownAt.at(2), m_form->pos());
    QCOMPARE(shownAt.at(2), shownAt.at(0) + QPoint(37, 21));
}

int main(int argc, char** argv)
{
    // The program's own application object, so a failure in a click handler reaches the error box as it would.
    CatalogApplication app(argc, argv);
    // Fixes the font resolution at 96 dpi before a window exists, so that text sizes, and with
    // them the pixel geometry in controls_data(), do not depend on the machine's display settings.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Declared after the application, so it is destroyed before it; widgets must not outlive the
    // application object.
    MainFormTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
