// The upload run of the "General" page and the connection test of the "Setup" page, against FTP servers on
// 127.0.0.1 only: every data.ini written here names 127.0.0.1, and press() refuses any other host.
#include "BuildConfig.h"
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "TestData.h"
#include "WindowTestKit.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"
#include "upload/RunTexts.h"
#include "upload/ServerAddress.h"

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
#include <algorithm>
#include <memory>

namespace
{

const QString Connected = QStringLiteral("Подключение прошло успешно!!!");
const QString AllSent = QStringLiteral("Успешно выгружено!!!");
const QString DirRefused = QStringLiteral("Удаленный каталог не существует.");
const QString LogInRefused = QStringLiteral("Неверное Логин или Пароль.");
const QString NoServer = QStringLiteral("Не удалось подключиться к серверу.");

// Shown while a file is under way. The tests also use it to prove that something happened inside
// the store, because the line holds this text from the file's start until its result.
QString sending(const QString& name)
{
    return QStringLiteral("Выгрузка ") + name;
}

QString sent(const QString& name)
{
    return QStringLiteral("Файл ") + name + QStringLiteral(" успешно выгружен!");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every position the bar took while the spy watched it.
QList<int> positionsTaken(const QSignalSpy& spy)
{
    // The spied signal is valueChanged, which QProgressBar emits for a new value but not for a
    // repeated one. A bar at 0 that is reset to 0 therefore adds no entry.
    QList<int> taken;
    for (const QList<QVariant>& args : spy)
        taken << args.at(0).toInt();
    return taken;
}

QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// What a status line showed at each pass of the event loop: the run processes events after every status text,
// so this is the sequence the operator sees.
class StatusRecorder : public QObject
{
public:
    // One state of the line, with the position of the bar at the moment the state was noticed.
    struct Shown {
        QString text;
        QColor colour;
        int bar;
        bool operator==(const Shown&) const = default;
    };

    // Create it right before the press: the text already on the line becomes the starting point
    // and is not reported. Both widgets must outlive the recorder, which keeps plain pointers to
    // them.
    StatusRecorder(const QLabel* line, const QProgressBar* bar)
        : m_line(line)
        , m_bar(bar)
    {
        m_last = current();
        // poll() is connected by member pointer, so this class works without Q_OBJECT.
        connect(&m_timer, &QTimer::timeout, this, &StatusRecorder::poll);
        // An interval of 0 makes the timer fire whenever the event loop has handled its pending
        // events, which is how the texts in the middle of a run are caught although the press has
        // not returned.
        m_timer.start(0);
    }
    // Tests also call this by hand after the press, because the last text may be set after the
    // final event pass of the run and no timer would report it before the checks.
    void poll()
    {
        const Shown now = current();
        // The bar is left out of the comparison: a moving bar under an unchanged text adds no
        // entry. The same text set twice in a row in the same colour also counts once.
        if (now.text != m_last.text || now.colour != m_last.colour) {
            m_shown.push_back(now);
            m_last = now;
        }
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Shown& s : m_shown)
            result << s.text;
        return result;
    }
    const std::vector<Shown>& shown() const { return m_shown; }

private:
    Shown current() const { return { m_line->text(), textColour(m_line), m_bar->value() }; }

    const QLabel* m_line;
    const QProgressBar* m_bar;
    QTimer m_timer;
    Shown m_last;
    std::vector<Shown> m_shown;
};

// One file of a progress bar row. It has scanSize bytes when the window builds its list and
// sendSize bytes when the run sends it, so that a file can grow or shrink in between.
struct FileCase {
    QString name;
    int scanSize;
    int sendSize;
    int barAfter; // -1: the bar keeps the value it had when the file started
};

} // namespace

// Both types travel through QVariant in the test tables, which needs them declared as metatypes
// outside the unnamed namespace.
Q_DECLARE_METATYPE(FileCase)
Q_DECLARE_METATYPE(QList<FileCase>)

class UploadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void upload_tickedFilesArriveByteForByte_data();
    void upload_tickedFilesArriveByteForByte();
    void upload_nothingTicked_connectsAndShowsBothTexts_data();
    void upload_nothingTicked_connectsAndShowsBothTexts();
    void upload_failure_showsRedTextAndStops_data();
    void upload_failure_showsRedTextAndStops();
    void upload_progressBar_data();
    void upload_progressBar();

    void badPortText_showsErrorBoxAndConnectsNothing_data();
    void badPortText_showsErrorBoxAndConnectsNothing();

    void connectionTest_outcomes_data();
    void connectionTest_outcomes();

    void sessionLeftOpenByFailedDirChange_isClosedByNextUse_data();
    void sessionLeftOpenByFailedDirChange_isClosedByNextUse();

    void clicksDuringUpload_leaveTheRunningSessionAlone();
    void listRebuiltDuringUpload_runSendsOnlyWhatItCopied_data();
    void listRebuiltDuringUpload_runSendsOnlyWhatItCopied();
    void closeDuringUpload_asksAtOnceAndClosesWhenUploadReturns_data();
    void closeDuringUpload_asksAtOnceAndClosesWhenUploadReturns();

private:
    // data.ini for the window: the address must name 127.0.0.1.
    void writeSettings(const QString& address, const QString& user, const QString& password, const QString& dirFtp,
        bool passive, const QString& filter);
    void makeForm();
    // Presses a button that talks to the network, but only when the address field names this machine or no host.
    void press(QToolButton* button);
    // The names of the upload list in list order.
    QStringList listedNames() const;
    void tick(const QString& name);
    // Runs `action` once, from the event loop, while the first transfer of a run is under way.
    void duringFirstTransfer(std::function<void()> action);
    QString localPath(const QString& name) const { return m_local + u'/' + name; }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_local;
    std::unique_ptr<TForm1> m_form;
    QStringList m_errors;
    // One entry per save question, holding what Label5 showed when it was asked, not the text of
    // the question. This dates the question within the run.
    QStringList m_questions;
    int m_answer = Dialogs::Cancel;
    // Set by duringFirstTransfer() when its action starts. Tests check it, since an action that
    // did not run would let most of the later checks pass without proving anything.
    bool m_actionRan = false;
};

// Runs before every row of every test, so no row sees the settings, hooks or answers of another.
void UploadTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_local = m_dir->filePath(QStringLiteral("catalog"));
    QVERIFY(QDir().mkpath(m_local));
    // The settings path is redirected into the temporary folder before a window exists, so the
    // window reads the data.ini of the test.
    SettingsStore::setPathForTests(m_dir->filePath(QStringLiteral("data.ini")));
    m_errors.clear();
    m_questions.clear();
    m_answer = Dialogs::Cancel;
    m_actionRan = false;
    Dialogs::errorHook = [this](const QString& text) { m_errors << text; };
    // The window may be absent when the question comes, hence the check; the entry is then an
    // empty string.
    Dialogs::askSaveHook = [this] {
        m_questions << (m_form ? m_form->Label5->text() : QString());
        return m_answer;
    };
    // A close during a run also asks whether to stop it; these runs are let go on.
    Dialogs::askAbortHook = [] { return int(Dialogs::No); };
}

void UploadTest::cleanup()
{
    // The window goes first, while the hooks and the folder it may use still exist. Form1 is a
    // bare pointer to it and is cleared at once, and the temporary folder is removed last.
    m_form.reset();
    Form1 = nullptr;
    Dialogs::errorHook = nullptr;
    Dialogs::askSaveHook = nullptr;
    Dialogs::askAbortHook = nullptr;
    m_dir.reset();
}

// Call this before makeForm(). The local folder is not a parameter: every run scans m_local, so
// files must be written there to be listed.
void UploadTest::writeSettings(const QString& address, const QString& user, const QString& password,
    const QString& dirFtp, bool passive, const QString& filter)
{
    WindowTestKit::saveLocalSettings(
        WindowTestKit::runSettings(address, user, password, dirFtp, filter, passive, m_local));
}

void UploadTest::makeForm()
{
    // The list is built along with the window, so files meant to be found must exist by now. A
    // change made after this call counts as a change since the scan.
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
    m_form->show();
}

void UploadTest::press(QToolButton* button)
{
    // The field is checked, not data.ini, because tests edit the address after the window is made.
    // An address such as ":2121" has no host and passes: the connection test answers it with "A
    // Host is required".
    const QString host = splitServerAddress(m_form->IPFtp->text()).host;
    if (!host.isEmpty() && host != QLatin1String("127.0.0.1"))
        qFatal("a test may only connect to 127.0.0.1");
    // click() calls the slot directly and returns when the run or the connection test is over, so
    // callers can check the outcome on the next line.
    button->click();
}

// Tests take "first" and "second" file from this order rather than from the filter, because the
// run works through the list in this order.
QStringList UploadTest::listedNames() const
{
    QStringList names;
    for (int row = 0; row < m_form->CheckListBox1->count(); ++row)
        names << m_form->entryRecord(row)->fileName;
    return names;
}

void UploadTest::tick(const QString& name)
{
    // indexOf() gives -1 for a name the scan did not find. The check below then fails the test,
    // but it returns from tick() alone, so the caller still runs on.
    const int row = int(listedNames().indexOf(name));
    QVERIFY2(row >= 0, qPrintable(name));
    m_form->CheckListBox1->item(row)->setCheckState(Qt::Checked);
}

// The action needs a file of several blocks: with a single block the bar may go straight from 0 to
// 100 and the action would not start. Call it after makeForm() and before press().
void UploadTest::duringFirstTransfer(std::function<void()> action)
{
    // The first progress step comes from a work event inside the store; the action then runs at the next event
    // pass, which is still inside that store.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_form->ProgressBar1, &QProgressBar::valueChanged, this, [this, connection, action](int v) {
        // 0 is the reset at the start of a run and 100 the end of a file; a value in between
        // proves that blocks are still to come. With three equal blocks the first step is 33.
        if (v <= 0 || v >= 100)
            return;
        // Disconnected before the action is queued, so later steps cannot queue it again. The
        // connection is held through a shared pointer because the lambda needs a handle that
        // exists only once connect() has returned.
        disconnect(*connection);
        // Queued rather than called here, so that the action, which may click buttons or close the
        // window, does not run inside the bar's own signal.
        QTimer::singleShot(0, this, [this, action] {
            m_actionRan = true;
            action();
        });
    });
}

void UploadTest::upload_tickedFilesArriveByteForByte_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void UploadTest::upload_tickedFilesArriveByteForByte()
{
    QFETCH(bool, passive);
    PyFtpServer server;
    QVERIFY(QDir(server.root()).mkdir(QStringLiteral("incoming")));
    // Several blocks, line ends a text-mode transfer would rewrite, a name with a blank and one in Cyrillic.
    const QByteArray big = randomBytes(3 * qsizetype(FtpClient::BlockSize) + 123);
    const QByteArray text("first line\r\nsecond\nthird\r\r\n\x1a\x00 end", 32);
    const QByteArray cyrillic = randomBytes(40000, 7);
    writeTestFile(m_local, QStringLiteral("big.bin"), big);
    writeTestFile(m_local, QStringLiteral("price list.txt"), text);
    writeTestFile(m_local, QStringLiteral("каталог.zip"), cyrillic);
    writeTestFile(m_local, QStringLiteral("skip.bin"), randomBytes(500, 3));
    // An older, longer copy on the server is replaced, not appended to.
    writeTestFile(server.root() + QStringLiteral("/incoming"), QStringLiteral("big.bin"), randomBytes(5000000, 9));
    writeSettings(server.address(), server.user(), server.password(), QStringLiteral("incoming"), passive,
        QStringLiteral("big.bin, price list.txt, каталог.zip, skip.bin"));
    makeForm();
    // Four entries prove that the blank inside "price list.txt" does not split the name when the
    // filter separates its names by commas. Other tests separate theirs by blanks.
    QCOMPARE(listedNames().size(), 4);
    const QStringList ticked { QStringLiteral("big.bin"), QStringLiteral("price list.txt"),
        QStringLiteral("каталог.zip") };
    for (const QString& name : ticked)
        tick(name);

    StatusRecorder status(m_form->Label5, m_form->ProgressBar1);
    press(m_form->SpeedButton2);
    status.poll();

    QCOMPARE(server.fileContent(QStringLiteral("incoming/big.bin")), big);
    QCOMPARE(server.fileContent(QStringLiteral("incoming/price list.txt")), text);
    QCOMPARE(server.fileContent(QStringLiteral("incoming/каталог.zip")), cyrillic);
    QVERIFY(!QFile::exists(server.root() + QStringLiteral("/incoming/skip.bin")));

    // The expected texts follow the list, not the order of ticking. Three ticked files give 1 + 3
    // * 2 + 1 = 8 texts, and skip.bin, listed but not ticked, gives none.
    QStringList expected { Connected };
    for (const QString& name : listedNames()) {
        if (ticked.contains(name))
            expected << sending(name) << sent(name);
    }
    expected << AllSent;
    QCOMPARE(status.texts(), expected);
    for (const auto& shown : status.shown())
        QCOMPARE(shown.colour, TForm1::clGreen);
    QCOMPARE(m_form->ProgressBar1->value(), 100);
    QVERIFY(!m_form->IdFTP1.connected());
    // Ties the row to the client: without this check, a setting that was not passed on would go
    // unnoticed, since the files arrive in both modes.
    QCOMPARE(m_form->IdFTP1.options().passive, passive);
    QVERIFY(m_errors.isEmpty());
    // The run leaves the ticks and the list as they were.
    for (int row = 0; row < m_form->CheckListBox1->count(); ++row) {
        const bool isTicked = ticked.contains(m_form->entryRecord(row)->fileName);
        QCOMPARE(m_form->CheckListBox1->item(row)->checkState(), isTicked ? Qt::Checked : Qt::Unchecked);
    }
}

void UploadTest::upload_nothingTicked_connectsAndShowsBothTexts_data()
{
    QTest::addColumn<QString>("filter");
    // No file has this name, so the list stays empty. The other row lists two files and ticks
    // neither; both must take the same path.
    QTest::newRow("empty list") << "nothing.zip";
    QTest::newRow("entries, none ticked") << "a.bin, b.bin";
}

void UploadTest::upload_nothingTicked_connectsAndShowsBothTexts()
{
    QFETCH(QString, filter);
    writeTestFile(m_local, QStringLiteral("a.bin"), randomBytes(100));
    writeTestFile(m_local, QStringLiteral("b.bin"), randomBytes(100));
    ScriptedFtpServer server([](ScriptedFtpServer::Session& s) {
        s.logIn();
        // The blank at the end of the folder name is part of it and must reach the server
        // untrimmed.
        s.expect("CWD in box ");
        s.reply("250 Directory changed.");
        // QUIT follows the directory change directly, so the script has no place for a transfer
        // command from a run without ticks.
        s.expect("QUIT");
        s.reply("221 Goodbye.");
        // A QUIT alone is not enough: the client must also close its end. The exception ends the
        // script with an error, which the comparison of finish() with an empty string brings to
        // light.
        if (!s.control().waitForPeerClose())
            throw std::runtime_error("the client kept the connection open");
    });
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("u"), QStringLiteral("p"),
        QStringLiteral("in box "), true, filter);
    makeForm();
    // A position other than 0, so that the 0 checked at the end shows a reset and not the bar's
    // initial value.
    m_form->ProgressBar1->setValue(40);

    StatusRecorder status(m_form->Label5, m_form->ProgressBar1);
    press(m_form->SpeedButton2);
    status.poll();

    QCOMPARE(server.finish(), std::string());
    QCOMPARE(status.texts(), QStringList({ Connected, AllSent }));
    QCOMPARE(textColour(m_form->Label5), TForm1::clGreen);
    QCOMPARE(m_form->ProgressBar1->value(), 0);
    QVERIFY(!m_form->IdFTP1.connected());
}

void UploadTest::upload_failure_showsRedTextAndStops_data()
{
    QTest::addColumn<QString>("dirFtp");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<bool>("serverRunning");
    // What goes wrong with the second listed file: "" nothing, "remote folder" a folder of its name on the
    // server, "deleted" the local file removed after the scan.
    QTest::addColumn<QString>("secondFile");
    QTest::addColumn<QString>("text"); // "" for the open failure's own message
    // Whether the first listed file is on the server afterwards: true when the failure belongs to
    // the second file.
    QTest::addColumn<bool>("firstStored");
    // Failures after the log-in leave the session open; a refused log-in or a failed connection
    // leaves none.
    QTest::addColumn<bool>("sessionOpen");

    QTest::newRow("directory refused") << "missing" << true << true << "" << DirRefused << false << true;
    // The directory change succeeds here and the store fails, yet the operator reads the same text
    // as for a missing directory.
    QTest::newRow("store refused in read-only folder")
        << "readonly" << true << true << "" << DirRefused << false << true;
    // A folder under the second file's name: said as such, before anything of that file is sent.
    QTest::newRow("store refused for the second file")
        << "" << true << true << "remote folder" << QStringLiteral("На сервере под именем b.bin находится каталог.")
        << true << true;
    QTest::newRow("local file deleted after the scan") << "" << true << true << "deleted"
                                                       << "" << true << true;
    QTest::newRow("log-in refused") << "" << false << true << "" << LogInRefused << false << false;
    QTest::newRow("nothing listening") << "" << true << false << "" << NoServer << false << false;
}

void UploadTest::upload_failure_showsRedTextAndStops()
{
    QFETCH(QString, dirFtp);
    QFETCH(bool, rightPassword);
    QFETCH(bool, serverRunning);
    QFETCH(QString, secondFile);
    QFETCH(QString, text);
    QFETCH(bool, firstStored);
    QFETCH(bool, sessionOpen);

    PyFtpServer server;
    // The server is started in every row, because its user name and root folder are needed below;
    // for "nothing listening" only the address is swapped for a closed port.
    const QString address
        = serverRunning ? server.address() : QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort());
    // Each file gets different bytes through the code of its first letter, so that one file stored
    // under the name of another would be noticed.
    for (const char* name : { "a.bin", "b.bin", "c.bin" })
        writeTestFile(m_local, QString::fromLatin1(name), randomBytes(3000, quint32(name[0])));
    writeSettings(address, server.user(), rightPassword ? server.password() : QStringLiteral("wrong"), dirFtp, true,
        QStringLiteral("a.bin b.bin c.bin"));
    makeForm();
    const QStringList names = listedNames();
    QCOMPARE(names.size(), 3);
    for (const QString& name : names)
        tick(name);
    // Both obstacles are set up after the scan and the ticking. The entry is therefore in the list
    // and ticked, and the failure happens in the run itself.
    if (secondFile == QLatin1String("remote folder"))
        QVERIFY(QDir(server.root()).mkdir(names[1]));
    if (secondFile == QLatin1String("deleted"))
        QVERIFY(QFile::remove(localPath(names[1])));

    press(m_form->SpeedButton2);

    QCOMPARE(textColour(m_form->Label5), TForm1::clRed);
    if (text.isEmpty()) {
        // The open failure's own message, naming the file.
        QVERIFY2(m_form->Label5->text().contains(QDir::toNativeSeparators(localPath(names[1]))),
            qPrintable(m_form->Label5->text()));
    } else {
        QCOMPARE(m_form->Label5->text(), text);
    }
    const QString folder = dirFtp.isEmpty() ? server.root() : server.root() + u'/' + dirFtp;
    QCOMPARE(QFile::exists(folder + u'/' + names[0]), firstStored);
    // The name is looked up in the server's root. That fits, because the rows that store the first
    // file leave the remote directory empty.
    if (firstStored)
        QCOMPARE(server.fileContent(names[0]), readFile(localPath(names[0])));
    // The entries after the failing one are not tried.
    QVERIFY(!QFile::exists(folder + u'/' + names[2]));
    // Neither a disconnect nor a reset of the bar on the failure path.
    QCOMPARE(m_form->IdFTP1.connected(), sessionOpen);
    // The first file's 3000 bytes brought the bar to 100, and it stays there when the second
    // fails. Where nothing was stored it stands at 0.
    QCOMPARE(m_form->ProgressBar1->value(), firstStored ? 100 : 0);
    QVERIFY(m_errors.isEmpty());
}

void UploadTest::upload_progressBar_data()
{
    QTest::addColumn<QList<FileCase>>("files");
    QTest::addColumn<QList<int>>("steps"); // every position the bar takes, the reset to 0 first

    // Two full blocks and a rest of 100000 bytes make three steps: 41 after the first block, 83
    // after the second and 100 at the end.
    const int big = 2 * int(FtpClient::BlockSize) + 100000;
    QTest::newRow("several blocks, unchanged since the scan")
        << QList<FileCase> { { "big.bin", big, big, 100 } } << QList<int> { 0, 41, 83, 100 };
    // Files of 0 or 1 byte at the scan do not move the bar, so the reset is the single step.
    QTest::newRow("0 bytes") << QList<FileCase> { { "empty.bin", 0, 0, -1 } } << QList<int> { 0 };
    QTest::newRow("1 byte") << QList<FileCase> { { "one.bin", 1, 1, -1 } } << QList<int> { 0 };
    // Here the small files leave the bar wherever it stands: at 100 if they follow full.bin, at 0
    // if they precede it. The steps are the same in either order.
    QTest::newRow("0 and 1 byte beside a full file")
        << QList<FileCase> { { "full.bin", 3000, 3000, 100 }, { "empty.bin", 0, 0, -1 }, { "one.bin", 1, 1, -1 } }
        << QList<int> { 0, 100 };
    // Progress is measured against the size at the scan: 5000 bytes of 1000 would be 500 percent,
    // and the bar stops at 100.
    QTest::newRow("grown since the scan")
        << QList<FileCase> { { "grown.bin", 1000, 5000, 100 } } << QList<int> { 0, 100 };
    // 500 of the 1000 scanned bytes give 50, and a successful end does not lift the bar to 100.
    QTest::newRow("shrunk since the scan")
        << QList<FileCase> { { "shrunk.bin", 1000, 500, 50 } } << QList<int> { 0, 50 };
    // The size at the scan decides, not the size sent: the 5000 bytes arrive, yet the bar stays at
    // 0 because the record says 1 byte.
    QTest::newRow("1 byte at the scan, grown since")
        << QList<FileCase> { { "late.bin", 1, 5000, -1 } } << QList<int> { 0 };
}

void UploadTest::upload_progressBar()
{
    QFETCH(QList<FileCase>, files);
    QFETCH(QList<int>, steps);
    PyFtpServer server;
    QStringList filter;
    for (const FileCase& file : files) {
        writeTestFile(m_local, file.name, randomBytes(file.scanSize));
        filter << file.name;
    }
    writeSettings(server.address(), server.user(), server.password(), QString(), true, filter.join(u' '));
    makeForm();
    for (const FileCase& file : files) {
        tick(file.name);
        // Rewritten after the scan, so the list still holds the old size while the run reads the
        // new content.
        writeTestFile(m_local, file.name, randomBytes(file.sendSize, 11));
    }
    // Set before the spy starts, so 77 itself is not recorded but the reset to 0 is, as the first
    // step of every row.
    m_form->ProgressBar1->setValue(77);
    QSignalSpy positions(m_form->ProgressBar1, &QProgressBar::valueChanged);

    StatusRecorder status(m_form->Label5, m_form->ProgressBar1);
    press(m_form->SpeedButton2);
    status.poll();

    QCOMPARE(m_form->Label5->text(), AllSent);
    QCOMPARE(positionsTaken(positions), steps);
    // Per file: the bar when its status text changed to "sending" and to "sent".
    for (const FileCase& file : files) {
        // -2 means the text was not seen. It cannot be mixed up with a bar position, nor with the
        // -1 that barAfter uses.
        int before = -2;
        int after = -2;
        for (const auto& shown : status.shown()) {
            if (shown.text == sending(file.name))
                before = shown.bar;
            if (shown.text == sent(file.name))
                after = shown.bar;
        }
        QVERIFY2(before != -2 && after != -2, qPrintable(file.name));
        // For full.bin the bar must stand at 100 after the file. For empty.bin, with -1, it must
        // stand where it was when the file started, whatever that value is.
        QCOMPARE(after, file.barAfter < 0 ? before : file.barAfter);
    }
}

void UploadTest::badPortText_showsErrorBoxAndConnectsNothing_data()
{
    QTest::addColumn<bool>("uploadButton");
    QTest::newRow("upload") << true;
    QTest::newRow("connection test") << false;
}

void UploadTest::badPortText_showsErrorBoxAndConnectsNothing()
{
    QFETCH(bool, uploadButton);
    // The address saved here is valid but nobody listens there, so a run that fell back on it
    // could not succeed by accident.
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort()), QStringLiteral("u"),
        QStringLiteral("p"), QString(), true, QString());
    makeForm();
    // The host is fine and the port is a blank. The message quotes '' and not ' ', so the port
    // text is trimmed before it is converted.
    m_form->IPFtp->setText(QStringLiteral(" 127.0.0.1: "));
    QLabel* line = uploadButton ? m_form->Label5 : m_form->StaticText1;
    TForm1::showStatus(line, TForm1::clGreen, QStringLiteral("earlier text"));
    m_form->ProgressBar1->setValue(60);

    press(uploadButton ? m_form->SpeedButton2 : m_form->SpeedButton1);

    QCOMPARE(m_errors, QStringList { QStringLiteral("'' is not a valid integer value.") });
    // The upload keeps its status line and has already reset the bar; the test has already emptied its line.
    QCOMPARE(line->text(), uploadButton ? QStringLiteral("earlier text") : QString());
    QCOMPARE(textColour(line), TForm1::clGreen);
    QCOMPARE(m_form->ProgressBar1->value(), uploadButton ? 0 : 60);
    QVERIFY(!m_form->IdFTP1.connected());
    // The bad port does not stop the host from reaching the client's options.
    QCOMPARE(m_form->IdFTP1.options().host, QStringLiteral("127.0.0.1"));
}

void UploadTest::connectionTest_outcomes_data()
{
    QTest::addColumn<QString>("address"); // %1 stands for the running server's port, %2 for a closed one
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("dirFtp");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sessionOpen");

    // A read-only folder is good enough for the connection test, which changes into the directory
    // and stores nothing.
    QTest::newRow("success") << "127.0.0.1:%1" << true << "readonly"
                             << "Успешно!!!" << false;
    // The blanks in front and the tab behind must not end up in the host or the port.
    QTest::newRow("success, blanks around the address") << "  127.0.0.1:%1\t" << true << ""
                                                        << "Успешно!!!" << false;
    QTest::newRow("log-in refused") << "127.0.0.1:%1" << false << "" << LogInRefused << false;
    // The one outcome that leaves a session open: the log-in succeeded and the directory change
    // failed.
    QTest::newRow("directory refused") << "127.0.0.1:%1" << true << "missing" << DirRefused << true;
    QTest::newRow("nothing listening") << "127.0.0.1:%2" << true << "" << NoServer << false;
    // The address has a port and no host, and press() lets it through for this row.
    QTest::newRow("no host") << ":%1" << true << ""
                             << "A Host is required" << false;
    QTest::newRow("port 0") << "127.0.0.1:0" << true << ""
                            << "A Port is required" << false;
}

void UploadTest::connectionTest_outcomes()
{
    QFETCH(QString, address);
    QFETCH(bool, rightPassword);
    QFETCH(QString, dirFtp);
    QFETCH(QString, text);
    QFETCH(bool, sessionOpen);
    PyFtpServer server;
    // data.ini holds other values: the test uses the fields as they stand, saved or not.
    writeSettings(QStringLiteral("127.0.0.1:1"), server.user(), rightPassword ? server.password() : QStringLiteral("x"),
        QStringLiteral("elsewhere"), false, QString());
    makeForm();
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    address.replace(QStringLiteral("%1"), QString::number(server.port()));
    address.replace(QStringLiteral("%2"), QString::number(ScriptedFtpServer::closedPort()));
    m_form->IPFtp->setText(address);
    m_form->DirFtp->setText(dirFtp);
    // Red text from before makes the next step visible: the line must first turn empty and keep
    // this colour, which an already empty line could not show.
    TForm1::showStatus(m_form->StaticText1, TForm1::clRed, QStringLiteral("earlier text"));

    StatusRecorder status(m_form->StaticText1, m_form->ProgressBar1);
    press(m_form->SpeedButton1);
    status.poll();

    // Emptied (colour kept) and painted before connecting, then the outcome.
    QCOMPARE(status.shown().size(), std::size_t(2));
    QCOMPARE(status.shown()[0].text, QString());
    QCOMPARE(status.shown()[0].colour, TForm1::clRed);
    QCOMPARE(m_form->StaticText1->text(), text);
    QCOMPARE(textColour(m_form->StaticText1), text == QStringLiteral("Успешно!!!") ? TForm1::clGreen : TForm1::clRed);
    QCOMPARE(m_form->IdFTP1.connected(), sessionOpen);
    QVERIFY(m_errors.isEmpty());
    // The test opens no data connection and leaves passive mode as it was.
    QVERIFY(!m_form->IdFTP1.options().passive);
}

void UploadTest::sessionLeftOpenByFailedDirChange_isClosedByNextUse_data()
{
    QTest::addColumn<bool>("uploadButton");
    QTest::newRow("upload") << true;
    QTest::newRow("connection test") << false;
}

void UploadTest::sessionLeftOpenByFailedDirChange_isClosedByNextUse()
{
    QFETCH(bool, uploadButton);
    // The first server refuses the directory and then expects the session to be ended by the next use.
    ScriptedFtpServer first([](ScriptedFtpServer::Session& s) {
        s.logIn();
        // The script accepts one refused directory change and then waits for QUIT. A client that
        // merely dropped the old connection would make it fail.
        s.expect("CWD missing");
        s.reply("550 No such directory.");
        s.expect("QUIT");
        s.reply("221 Goodbye.");
        if (!s.control().waitForPeerClose())
            throw std::runtime_error("the client kept the connection open");
    });
    PyFtpServer second;
    // The log-in data are those of the second server, because the fields for user and password are
    // not changed between the two presses.
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(first.port()), second.user(), second.password(),
        QStringLiteral("missing"), true, QString());
    makeForm();
    QToolButton* button = uploadButton ? m_form->SpeedButton2 : m_form->SpeedButton1;
    QLabel* line = uploadButton ? m_form->Label5 : m_form->StaticText1;

    press(button);
    QCOMPARE(line->text(), DirRefused);
    // The precondition of the test: without an open session the second press would have nothing to
    // close.
    QVERIFY(m_form->IdFTP1.connected());

    // The address changes while the old session is open. The QUIT must still go to the first
    // server before the new connection is made.
    m_form->IPFtp->setText(second.address());
    m_form->DirFtp->setText(QString());
    press(button);

    QCOMPARE(first.finish(), std::string());
    // Nothing is listed or ticked, so the upload ends with its success text without sending a
    // file.
    QCOMPARE(line->text(), uploadButton ? AllSent : QStringLiteral("Успешно!!!"));
    QCOMPARE(textColour(line), TForm1::clGreen);
    QVERIFY(!m_form->IdFTP1.connected());
}

void UploadTest::clicksDuringUpload_leaveTheRunningSessionAlone()
{
    PyFtpServer server;
    // Sixteen blocks and a short rest keep the transfer going long after the first step, so both
    // nested clicks fall inside it.
    const QByteArray content = randomBytes(16 * qsizetype(FtpClient::BlockSize) + 7);
    writeTestFile(m_local, QStringLiteral("big.bin"), content);
    writeSettings(server.address(), server.user(), server.password(), QString(), false, QStringLiteral("big.bin"));
    makeForm();
    tick(QStringLiteral("big.bin"));
    TForm1::showStatus(m_form->StaticText1, TForm1::clRed, QStringLiteral("earlier text"));
    QSignalSpy positions(m_form->ProgressBar1, &QProgressBar::valueChanged);
    QString statusAtClick;
    bool connectedAtClick = false;
    // Capturing locals by reference is sound here, as the action runs while press() is still on
    // the stack of this test.
    duringFirstTransfer([&] {
        statusAtClick = m_form->Label5->text();
        connectedAtClick = m_form->IdFTP1.connected();
        // Both buttons are pressed while the outer press has not returned. The running session
        // must carry on as if they had not been touched.
        press(m_form->SpeedButton2);
        press(m_form->SpeedButton1);
    });

    StatusRecorder status(m_form->Label5, m_form->ProgressBar1);
    press(m_form->SpeedButton2);
    status.poll();

    QVERIFY(m_actionRan);
    QCOMPARE(statusAtClick, sending(QStringLiteral("big.bin")));
    QVERIFY(connectedAtClick);
    QCOMPARE(server.fileContent(QStringLiteral("big.bin")), content);
    // Each text appears once: a second run started by the nested click would show the connection
    // text again.
    QCOMPARE(status.texts(), QStringList({ Connected, sending("big.bin"), sent("big.bin"), AllSent }));
    QCOMPARE(textColour(m_form->Label5), TForm1::clGreen);
    // Neither nested click reset the bar or touched the test's status line.
    const QList<int> taken = positionsTaken(positions);
    // A reset by a nested click would put a 0 behind a larger value and break the order.
    QVERIFY(std::is_sorted(taken.begin(), taken.end()));
    QCOMPARE(taken.last(), 100);
    QCOMPARE(m_form->StaticText1->text(), QStringLiteral("earlier text"));
    QVERIFY(m_errors.isEmpty());
    QVERIFY(!m_form->IdFTP1.connected());

    // Once the run is over, both buttons work again.
    press(m_form->SpeedButton1);
    // The connection test answers again, so the block on the buttons ends with the run.
    QCOMPARE(m_form->StaticText1->text(), QStringLiteral("Успешно!!!"));
}

void UploadTest::listRebuiltDuringUpload_runSendsOnlyWhatItCopied_data()
{
    QTest::addColumn<bool>("folderGone");
    QTest::newRow("same folder") << false;
    QTest::newRow("folder gone, line turned red") << true;
}

void UploadTest::listRebuiltDuringUpload_runSendsOnlyWhatItCopied()
{
    QFETCH(bool, folderGone);
    PyFtpServer server;
    const QByteArray one = randomBytes(3 * qsizetype(FtpClient::BlockSize), 1);
    const QByteArray two = randomBytes(3 * qsizetype(FtpClient::BlockSize), 2);
    writeTestFile(m_local, QStringLiteral("one.bin"), one);
    writeTestFile(m_local, QStringLiteral("two.bin"), two);
    writeSettings(
        server.address(), server.user(), server.password(), QString(), true, QStringLiteral("one.bin two.bin"));
    makeForm();
    // The names are copied before the run, because the rebuild may empty the list they come from.
    const QStringList names = listedNames();
    QCOMPARE(names.size(), 2);
    tick(names[0]);
    tick(names[1]);
    // This folder is not created, so a scan of it finds nothing and turns the status line red.
    const QString missing = m_dir->filePath(QStringLiteral("gone"));
    // A rebuild frees every record and clears the ticks; one of a missing folder empties the list.
    duringFirstTransfer([&] {
        if (folderGone)
            m_form->DirLocal->setText(missing);
        m_form->SpeedButton4Click();
    });

    StatusRecorder status(m_form->Label5, m_form->ProgressBar1);
    press(m_form->SpeedButton2);
    status.poll();

    QVERIFY(m_actionRan);
    // The first file arrives whole although the rebuild freed its record in the middle of the
    // store: the run does not depend on the record once the file has started.
    QCOMPARE(server.fileContent(names[0]), names[0] == QLatin1String("one.bin") ? one : two);
    // The second file was ticked at the start, but the rebuild took away its tick or its entry
    // before its turn came, and it is not sent.
    QVERIFY(!QFile::exists(server.root() + u'/' + names[1]));
    QCOMPARE(m_form->CheckListBox1->count(), folderGone ? 0 : 2);
    QStringList expected { Connected, sending(names[0]) };
    // The rescan runs inside the first store, so its text falls between "sending" and "sent" of
    // that file and is then overwritten by the run.
    if (folderGone)
        expected << RunTexts::missingFolderText(missing);
    expected << sent(names[0]) << AllSent;
    // The third expected text, index 2, is the missing-folder text when the folder is gone and the
    // green "sent" text otherwise. That is why the colour check below also looks at folderGone.
    QCOMPARE(status.texts(), expected);
    // The run's own texts are green whatever the rescan showed in between.
    for (const auto& shown : status.shown())
        QCOMPARE(shown.colour, shown.text == expected.value(2) && folderGone ? TForm1::clRed : TForm1::clGreen);
}

void UploadTest::closeDuringUpload_asksAtOnceAndClosesWhenUploadReturns_data()
{
    QTest::addColumn<bool>("setupChanged"); // on "Setup" with an unsaved edit, so closing asks
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("closeRequests");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("closes");

    // With no unsaved edit there is nothing to ask, so the Cancel in this row is not used. Two
    // requests still lead to one orderly close.
    QTest::newRow("nothing to ask, asked twice") << false << int(Dialogs::Cancel) << 2 << 0 << true;
    // Two requests bring one question: the first answer holds for the second request.
    QTest::newRow("changes, answered No, asked twice") << true << int(Dialogs::No) << 2 << 1 << true;
    // Cancel withdraws the request, so the window is still open after the run.
    QTest::newRow("changes, answered Cancel") << true << int(Dialogs::Cancel) << 1 << 1 << false;
}

void UploadTest::closeDuringUpload_asksAtOnceAndClosesWhenUploadReturns()
{
    QFETCH(bool, setupChanged);
    QFETCH(int, answer);
    QFETCH(int, closeRequests);
    QFETCH(int, questions);
    QFETCH(bool, closes);
    m_answer = answer;
    PyFtpServer server;
    const QByteArray content = randomBytes(12 * qsizetype(FtpClient::BlockSize) + 5);
    writeTestFile(m_local, QStringLiteral("big.bin"), content);
    writeSettings(server.address(), server.user(), server.password(), QString(), true, QStringLiteral("big.bin"));
    makeForm();
    tick(QStringLiteral("big.bin"));
    QList<bool> closedAtRequest;
    bool visibleAfterRequests = false;
    duringFirstTransfer([&] {
        // The edit is made during the run, which has already logged in, so the new user name does
        // not disturb the upload.
        if (setupChanged) {
            m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
            m_form->UserFtp->setText(QStringLiteral("someone else"));
        }
        // close() returns whether the window closed. Each call must give false during the run, and
        // the window stays visible until the store is done.
        for (int i = 0; i < closeRequests; ++i)
            closedAtRequest << m_form->close();
        visibleAfterRequests = m_form->isVisible();
    });

    press(m_form->SpeedButton2);

    QVERIFY(m_actionRan);
    QCOMPARE(closedAtRequest, QList<bool>(closeRequests, false));
    QVERIFY(visibleAfterRequests);
    // The question came at once, inside the store.
    QCOMPARE(m_questions, QStringList(questions, sending(QStringLiteral("big.bin"))));
    QCOMPARE(server.fileContent(QStringLiteral("big.bin")), content);
    QCOMPARE(m_form->Label5->text(), AllSent);
    // No further request is made after the press, so a window that is gone here closed on the
    // strength of the earlier one.
    QCOMPARE(m_form->isVisible(), !closes);
    QVERIFY(m_errors.isEmpty());
}

// QTEST_MAIN supplies main() and runs the private slots; each slot ending in "_data" fills the
// table for the test of the same name. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(UploadTest)
#include "UploadTest.moc"
