// The window against input that anyone may have put in its way: a damaged, huge or unwritable data.ini, values
// longer than the file gives back, and a local folder holding odd names, pipes and files that change while they
// are sent. Servers listen on 127.0.0.1 only.
#include "PyFtpServer.h"
#include "ScriptedFtpServer.h"
#include "SystemCalls.h"
#include "TestData.h"
#include "WindowTestKit.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;

namespace
{
const QString AllSent = QStringLiteral("Успешно выгружено!!!");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// How data.ini is spoiled before the window opens.
enum class IniKind { Garbage, Empty, Huge, ReadOnly, Folder, Pipe, FullDisk };
} // namespace

Q_DECLARE_METATYPE(IniKind)

class HostileInputTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsFile_data();
    void settingsFile();
    void overlongStoredValues_areCutAndNothingElseGrows();
    void setupFields_holdNoMoreThanTheFileGivesBack();

    void folderWithOddNames_listsWhatCanBeSentAndSendsIt();
    void nameWithLineBreak_isRefusedAndNoCommandIsInjected();
    void localFileFault_endsInRedAndNextRunWorks_data();
    void localFileFault_endsInRedAndNextRunWorks();

private:
    QString iniPath() const { return SettingsStore::defaultPath(); }
    void makeForm();
    QStringList listedNames() const;
    void tickAll();

    std::unique_ptr<WindowTestKit::WindowSandbox> m_box;
    QString m_local;
    TForm1* m_form = nullptr;
    QString m_mountPoint;
};

void HostileInputTest::init()
{
    m_box = std::make_unique<WindowTestKit::WindowSandbox>();
    m_local = m_box->local;
    m_form = nullptr;
}

void HostileInputTest::cleanup()
{
    m_box->form.reset();
    if (!m_mountPoint.isEmpty()) {
        SystemCalls::unmount(QFile::encodeName(m_mountPoint));
        m_mountPoint.clear();
    }
    m_box.reset();
}

void HostileInputTest::makeForm()
{
    m_form = &m_box->makeForm();
}

QStringList HostileInputTest::listedNames() const
{
    QStringList names;
    for (int row = 0; row < m_form->CheckListBox1->count(); ++row)
        names << m_form->entryRecord(row)->fileName;
    return names;
}

void HostileInputTest::tickAll()
{
    for (int row = 0; row < m_form->CheckListBox1->count(); ++row)
        m_form->CheckListBox1->item(row)->setCheckState(Qt::Checked);
}

// --- data.ini -----------------------------------------------------------------------------------------------------

void HostileInputTest::settingsFile_data()
{
    QTest::addColumn<IniKind>("kind");
    QTest::addColumn<QString>("userShown"); // what the user field shows after the start
    QTest::addColumn<bool>("saveRefused");

    const QString byDefault = SettingsStore::defaults().userFtp;
    QTest::newRow("binary garbage around a readable section") << IniKind::Garbage << "anna" << false;
    QTest::newRow("empty") << IniKind::Empty << byDefault << false;
    QTest::newRow("50 MB") << IniKind::Huge << "anna" << false;
    QTest::newRow("read-only (no write bit)") << IniKind::ReadOnly << "anna" << true;
    QTest::newRow("a folder") << IniKind::Folder << byDefault << true;
    // Opening a pipe for reading would wait for a writer that never comes.
    QTest::newRow("a pipe") << IniKind::Pipe << byDefault << true;
    QTest::newRow("on a full disk") << IniKind::FullDisk << "anna" << true;
}

void HostileInputTest::settingsFile()
{
    QFETCH(IniKind, kind);
    QFETCH(QString, userShown);
    QFETCH(bool, saveRefused);

    const QByteArray section = "[FTP]\r\nUserFtp=anna\r\nDirFtp=in\r\n";
    QString path = iniPath();
    switch (kind) {
    case IniKind::Garbage: {
        QByteArray garbage(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        writeBytes(path, garbage + "\r\n" + section + garbage.left(4096));
        break;
    }
    case IniKind::Empty:
        writeBytes(path, QByteArray());
        break;
    case IniKind::Huge:
        writeBytes(path, QByteArray("[Other]\r\n") + QByteArray("k=v\r\n").repeated(10'000'000) + section);
        break;
    case IniKind::ReadOnly:
        writeBytes(path, section);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        break;
    case IniKind::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case IniKind::Pipe:
        QCOMPARE(SystemCalls::makeFifo(QFile::encodeName(path)), 0);
        break;
    case IniKind::FullDisk: {
        m_mountPoint = m_box->path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(m_mountPoint));
        if (SystemCalls::mountSmallTmpfs(QFile::encodeName(m_mountPoint)) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            m_mountPoint.clear();
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + why));
        }
        path = m_mountPoint + QStringLiteral("/data.ini");
        SettingsStore::setPathForTests(path);
        writeBytes(path, section);
        QFile filler(m_mountPoint + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x')); // as much as fits
        break;
    }
    }
    const bool special = kind == IniKind::Folder || kind == IniKind::Pipe;
    const QByteArray before = special ? QByteArray() : readFile(path);

    const WindowTestKit::Watchdog watchdog(60s, "the window on a spoiled data.ini");
    makeForm();
    // What can be read is shown, the rest has its default, and nothing is reported.
    QCOMPARE(m_form->UserFtp->text(), userShown);
    QCOMPARE(m_form->IPFtp->text(), SettingsStore::defaults().ipFtp);
    QCOMPARE(m_form->passPlain(), QString());
    QVERIFY(m_box->errors.isEmpty());
    QVERIFY(!m_form->SettingsChanged());

    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_form->UserFtp->setText(QStringLiteral("boris"));
    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton); // "Сохранить"

    if (saveRefused) {
        QCOMPARE(m_box->errors, QStringList { QStringLiteral("Unable to write to ") + path + u'.' });
        // The file is as it was, and the edit still counts as unsaved.
        if (kind == IniKind::Folder)
            QVERIFY(QFileInfo(path).isDir());
        else if (kind == IniKind::Pipe)
            QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        else
            QVERIFY(readFile(path) == before);
        QVERIFY(m_form->SettingsChanged());
    } else {
        QVERIFY2(m_box->errors.isEmpty(), qPrintable(m_box->errors.join(u'\n')));
        QVERIFY(!m_form->SettingsChanged());
        const QByteArray after = readFile(path);
        // Whatever the file held besides the keys is still there (a file that is not UTF-8 is written back as
        // UTF-8, so garbage can only grow).
        QVERIFY(after.size() >= before.size());
        if (kind == IniKind::Huge)
            QVERIFY(after.startsWith(QByteArray("[Other]\r\n") + QByteArray("k=v\r\n").repeated(10'000'000)));
    }
    // The page stays, and the window goes on working.
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    QCOMPARE(m_form->UserFtp->text(), QStringLiteral("boris"));
}

void HostileInputTest::overlongStoredValues_areCutAndNothingElseGrows()
{
    const QByteArray hugeAscii(100'000, 'u');
    const QByteArray hugeCyrillic = QStringLiteral("ж").repeated(50'000).toUtf8();
    const QByteArray notes = "\nNotes=" + QByteArray(100'000, 'n') + "\r\n";
    const QByteArray other = "[Other]\r\nkey=" + QByteArray(50'000, 'o') + "\r\n";
    writeBytes(iniPath(),
        "[FTP]\r\nIPftp=127.0.0.1\r\nUserFtp=" + hugeAscii + "\r\nDirFtp=" + hugeCyrillic + "\r" + notes + other);
    makeForm();

    QCOMPARE(m_form->UserFtp->text(), QString(2047, u'u'));
    QCOMPARE(m_form->DirFtp->text(), QStringLiteral("ж").repeated(2047));
    QVERIFY(!m_form->SettingsChanged());

    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    QVERIFY(m_box->errors.isEmpty());
    QVERIFY(!m_form->SettingsChanged());
    const QByteArray saved = readFile(iniPath());
    // The cut values are written as read; the lines the program does not own are kept byte for byte.
    QVERIFY(saved.contains("\nUserFtp=" + QByteArray(2047, 'u') + "\r\n"));
    QVERIFY(saved.contains("\nDirFtp=" + QStringLiteral("ж").repeated(2047).toUtf8() + "\r\n"));
    QVERIFY(saved.contains(notes));
    QVERIFY(saved.endsWith(other));
    // A second save finds nothing to add.
    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    QVERIFY(readFile(iniPath()) == saved);
}

// A field longer than data.ini gives back would be saved, read back cut, and reported as changed at every check.
void HostileInputTest::setupFields_holdNoMoreThanTheFileGivesBack()
{
    makeForm();
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    const QString longText = QStringLiteral("я").repeated(5000);
    const QList<QLineEdit*> fields { m_form->IPFtp, m_form->UserFtp, m_form->DirFtp, m_form->FileFilter,
        m_form->DirLocal };
    for (QLineEdit* field : fields) {
        field->setText(longText);
        QCOMPARE(field->text().size(), SettingsStore::maxFieldLength);
    }
    // Typing on at the limit adds nothing.
    m_form->FileFilter->setFocus();
    m_form->FileFilter->end(false);
    QTest::keyClicks(m_form->FileFilter, QStringLiteral("xyz"));
    QCOMPARE(m_form->FileFilter->text(), QStringLiteral("я").repeated(2047));
    // The password: a password outside ASCII is stored with a marker character, so it holds one less.
    m_form->PassFtp->setText(longText);
    QCOMPARE(m_form->PassFtp->text().size(), SettingsStore::maxPasswordLength);
    m_form->PassFtpExit();
    QCOMPARE(m_form->passPlain(), QStringLiteral("я").repeated(SettingsStore::maxPasswordLength));

    QTest::mouseClick(m_form->SpeedButton5, Qt::LeftButton);
    QVERIFY(m_box->errors.isEmpty());
    QVERIFY(!m_form->SettingsChanged());
    const QString password = m_form->passPlain();
    makeForm();
    for (const char* name : { "IPFtp", "UserFtp", "DirFtp", "FileFilter", "DirLocal" })
        QCOMPARE(m_form->findChild<QLineEdit*>(QLatin1String(name))->text(), QStringLiteral("я").repeated(2047));
    QCOMPARE(m_form->passPlain(), password);
    QVERIFY(!m_form->SettingsChanged());
}

// --- the local folder ---------------------------------------------------------------------------------------------

void HostileInputTest::folderWithOddNames_listsWhatCanBeSentAndSendsIt()
{
    PyFtpServer server;
    const QByteArray folder = QFile::encodeName(m_local);
    const QString longAscii = QString(251, u'L') + QStringLiteral(".zip"); // 255 bytes, the longest name
    const QString longCyrillic = QStringLiteral("ж").repeated(125) + QStringLiteral(".zip"); // 254 bytes
    QMap<QString, QByteArray> sendable;
    quint32 seed = 1;
    for (const QString& name : { QStringLiteral("plain.zip"), longAscii, longCyrillic }) {
        sendable[name] = randomBytes(70'000, seed++);
        writeTestFile(m_local, name, sendable[name]);
    }
    // Bytes the file-name encoding cannot decode, a link to itself, a link to the folder it sits in.
    QCOMPARE(SystemCalls::makeFile(folder + "/bad\xff.zip"), 0);
    QCOMPARE(SystemCalls::makeSymlink("loop.zip", folder + "/loop.zip"), 0);
    QCOMPARE(SystemCalls::makeSymlink(".", folder + "/up.zip"), 0);
    const QString filter = QStringList { QStringLiteral("plain.zip"), longAscii, longCyrillic,
        QStringLiteral("bad\uFFFD.zip"), QStringLiteral("loop.zip"), QStringLiteral("up.zip") }
                               .join(u' ');
    m_box->saveRunSettings(server.address(), server.user(), server.password(), QString(), filter);

    makeForm();
    QStringList names = listedNames();
    names.sort();
    QStringList expected = sendable.keys();
    expected.sort();
    QCOMPARE(names, expected);
    QCOMPARE(m_form->Label5->text(), QString());
    tickAll();
    WindowTestKit::pressLocal(*m_form, m_form->SpeedButton2);

    QCOMPARE(m_form->Label5->text(), AllSent);
    for (auto it = sendable.cbegin(); it != sendable.cend(); ++it)
        QVERIFY2(server.fileContent(it.key()) == it.value(), qPrintable(it.key()));
    QVERIFY(m_box->errors.isEmpty());
    // The removal of the temporary folder goes by decoded names and would stumble over these.
    for (const char* name : { "/bad\xff.zip", "/loop.zip", "/up.zip" })
        QCOMPARE(SystemCalls::removeName(folder + name), 0);
}

void HostileInputTest::nameWithLineBreak_isRefusedAndNoCommandIsInjected()
{
    // Listed as it is, but the name cannot go into a command line: the rest would be a command of its own.
    const QString name = QStringLiteral("price.zip\r\nDELE keep.zip");
    writeTestFile(m_local, name, "x");
    ScriptedFtpServer server([](ScriptedFtpServer::Session& s) {
        s.logIn();
        s.expect("CWD ");
        s.reply("250 Directory changed.");
        // The next command must be the QUIT of the test's own disconnect.
        s.expect("QUIT");
        s.reply("221 Goodbye.");
    });
    // A directory of its own: an empty one sends no CWD at all.
    m_box->saveRunSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("u"), QStringLiteral("p"),
        QStringLiteral("in"), QStringLiteral("list: ") + name);
    makeForm();
    QCOMPARE(listedNames(), QStringList { name });
    tickAll();

    WindowTestKit::pressLocal(*m_form, m_form->SpeedButton2);

    QCOMPARE(m_form->Label5->text(), QStringLiteral("Имя файла не должно содержать переводов строки и символов NUL."));
    QCOMPARE(textColour(m_form->Label5), TForm1::clRed);
    m_form->IdFTP1.disconnect();
    QCOMPARE(server.finish(), std::string());
    QCOMPARE(
        server.commands(), (std::vector<std::string> { "AUTH TLS", "USER u", "PASS p", "TYPE I", "CWD in", "QUIT" }));
}

void HostileInputTest::localFileFault_endsInRedAndNextRunWorks_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text"); // %1 stands for the local path
    QTest::newRow("replaced by a pipe after the scan") << "pipe"
                                                       << "Не удалось открыть файл \"%1\": это не обычный файл.";
    QTest::newRow("replaced by a folder after the scan") << "folder"
                                                         << "Не удалось открыть файл \"%1\": это не обычный файл.";
    QTest::newRow("shrinks while it is sent") << "shrink"
                                              << "Файл \"%1\" изменился во время выгрузки.";
}

void HostileInputTest::localFileFault_endsInRedAndNextRunWorks()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    PyFtpServer server;
    const QString name = QStringLiteral("catalog.zip");
    const QByteArray content = randomBytes(4 * qsizetype(FtpClient::BlockSize));
    const QString path = writeTestFile(m_local, name, content);
    m_box->saveRunSettings(server.address(), server.user(), server.password(), QString(), name);
    makeForm();
    tickAll();
    const QByteArray encoded = QFile::encodeName(path);
    if (fault == QLatin1String("pipe")) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(SystemCalls::makeFifo(encoded), 0);
    } else if (fault == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    } else {
        // At the first step of the bar, inside the transfer.
        connect(m_form->ProgressBar1, &QProgressBar::valueChanged, m_form, [&path](int value) {
            if (value > 0 && QFileInfo(path).size() > 100)
                QFile::resize(path, 100);
        });
    }

    {
        const WindowTestKit::Watchdog watchdog(30s, "the upload of a spoiled local file");
        WindowTestKit::pressLocal(*m_form, m_form->SpeedButton2);
    }
    QCOMPARE(m_form->Label5->text(), text.arg(path));
    QCOMPARE(textColour(m_form->Label5), TForm1::clRed);
    QVERIFY(m_box->errors.isEmpty());

    // With the file back in place the same window sends it whole.
    disconnect(m_form->ProgressBar1, nullptr, m_form, nullptr);
    if (QFileInfo(path).isDir())
        QVERIFY(QDir().rmdir(path));
    else
        QVERIFY(QFile::remove(path));
    writeTestFile(m_local, name, content);
    WindowTestKit::pressLocal(*m_form, m_form->SpeedButton2);
    QCOMPARE(m_form->Label5->text(), AllSent);
    QVERIFY(server.fileContent(name) == content);
}

QTEST_MAIN(HostileInputTest)
#include "HostileInputTest.moc"
