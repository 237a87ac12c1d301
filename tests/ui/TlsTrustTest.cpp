// The certificate question of the window: asked when nothing vouches for a server's certificate, by the connection
// test and by an upload run alike, against pyftpdlib with TLS on 127.0.0.1 only.
#include "BuildConfig.h"
#include "PyFtpServer.h"
#include "WindowTestKit.h"
#include "ftp/ServerCertificate.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"
#include "upload/CertificateDescription.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace WindowTestKit;

namespace
{
const QString Refused = QStringLiteral("Сертификат сервера не принят.");
const QString Question = QStringLiteral("Доверять этому сертификату?");

// A file that cannot be opened reads as empty, so a missing data.ini and an empty one compare
// equal.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TlsTrustTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs both tests on one object, so what a test leaves in a member reaches the next.
    // The sandbox and the list of questions are renewed here; m_answer is not, so each test sets
    // it before its first press.
    void init()
    {
        m_sandbox = std::make_unique<WindowSandbox>();
        m_asked.clear();
        // The hook reads m_answer at the moment of the question, so a test can change the answer
        // between two presses.
        Dialogs::trustHook = [this](const QString& text) {
            m_asked << text;
            return m_answer;
        };
    }
    void cleanup()
    {
        // The hook is static and captures this object, so it must not outlive the test.
        Dialogs::trustHook = nullptr;
        m_sandbox.reset();
    }

    void connectionTest_asksOnFirstUseStoresOnlyTheFingerprintThenWarnsWhenItChanges();
    void upload_refusedCertificateEndsTheRunInRedAndStoresNothing();

private:
    std::unique_ptr<WindowSandbox> m_sandbox;
    QStringList m_asked;
    int m_answer = Dialogs::Yes;
};

void TlsTrustTest::connectionTest_asksOnFirstUseStoresOnlyTheFingerprintThenWarnsWhenItChanges()
{
    PyFtpServer server(PyFtpServer::Security::Tls);
    m_sandbox->saveRunSettings(server.address(), server.user(), server.password(), QString(), QStringLiteral("a.zip"));
    const QString ini = SettingsStore::defaultPath();
    const QByteArray before = readFile(ini);
    TForm1& form = m_sandbox->makeForm();
    // An edit on "Setup" that the operator has not saved.
    form.FileFilter->setText(QStringLiteral("b.zip"));

    m_answer = Dialogs::Yes;
    pressLocal(form, form.SpeedButton1);
    QCOMPARE(form.StaticText1->text(), QStringLiteral("Успешно!!!"));
    QCOMPARE(m_asked.size(), 1);
    const QString fingerprint = server.certificate().fingerprint();
    QVERIFY(m_asked[0].contains(ServerCertificate::groupedFingerprint(fingerprint)));
    QVERIFY(m_asked[0].endsWith(Question));
    QVERIFY(!m_asked[0].contains(certificateChangedWarning()));
    // The whole file is compared: the old bytes plus one line at the end. The unsaved "b.zip" must
    // therefore not slip into data.ini together with the fingerprint.
    const QByteArray trusted = before + "TlsCert=" + fingerprint.toLatin1() + "\n";
    QCOMPARE(readFile(ini), trusted);
    // The field still holds the edit, so storing the fingerprint did not reload the page from
    // data.ini either.
    QCOMPARE(form.FileFilter->text(), QStringLiteral("b.zip"));

    // The next test knows the certificate.
    pressLocal(form, form.SpeedButton1);
    QCOMPARE(form.StaticText1->text(), QStringLiteral("Успешно!!!"));
    // Still one question: the stored fingerprint matched and the connection went through without
    // asking.
    QCOMPARE(m_asked.size(), 1);

    // Another certificate: the warning leads, and No refuses it in red, the stored one kept.
    server.restart(TestCertificate());
    m_answer = Dialogs::No;
    pressLocal(form, form.SpeedButton1);
    QCOMPARE(m_asked.size(), 2);
    // The warning must be the first line of the text; on first use, above, it must be absent. The
    // fingerprint shown is that of the new certificate, read after the restart.
    QVERIFY(m_asked[1].startsWith(certificateChangedWarning() + u'\n'));
    QVERIFY(m_asked[1].contains(ServerCertificate::groupedFingerprint(server.certificate().fingerprint())));
    QCOMPARE(form.StaticText1->text(), Refused);
    QCOMPARE(form.StaticText1->palette().color(QPalette::WindowText), TForm1::clRed);
    // Refusing the new certificate neither replaces nor removes the trusted one.
    QCOMPARE(readFile(ini), trusted);
    QVERIFY(m_sandbox->errors.isEmpty());
}

void TlsTrustTest::upload_refusedCertificateEndsTheRunInRedAndStoresNothing()
{
    PyFtpServer server(PyFtpServer::Security::Tls);
    m_sandbox->saveRunSettings(server.address(), server.user(), server.password(), QString(), QStringLiteral("a.zip"));
    const QByteArray before = readFile(SettingsStore::defaultPath());
    TForm1& form = m_sandbox->makeForm();
    m_answer = Dialogs::No;
    pressLocal(form, form.SpeedButton2);
    QCOMPARE(m_asked.size(), 1);
    QCOMPARE(form.Label5->text(), Refused);
    QCOMPARE(form.Label5->palette().color(QPalette::WindowText), TForm1::clRed);
    QCOMPARE(readFile(SettingsStore::defaultPath()), before);
    // A refused certificate leaves no session open, unlike a refused directory, after which the
    // client stays connected.
    QVERIFY(!form.IdFTP1.connected());
}

QTEST_MAIN(TlsTrustTest)
#include "TlsTrustTest.moc"
