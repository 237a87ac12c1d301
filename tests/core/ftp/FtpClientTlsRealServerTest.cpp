// The TLS client against real servers (pyftpdlib, vsftpd): the certificate question across runs, the system's trust
// store, an abort mid-transfer, and a server without TLS.
#include "FtpClientTlsFixture.h"
#include "LoopbackSocket.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "TlsTestClient.h"
#include "VsftpdServer.h"
#include "ftp/FtpClient.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpTlsError.h"
#include "upload/ClientSetup.h"
#include "upload/RunTexts.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using Kind = FtpTlsError::Kind;

namespace
{
// The TLS version a client offering 1.2 and 1.3 gets from an explicit-TLS server on 127.0.0.1.
std::string negotiatedTlsVersion(quint16 port)
{
    // The probe is a connection of its own, apart from the client under test. It reads the
    // greeting, asks for AUTH TLS and shakes hands without logging in, so it leaves no file or
    // transfer behind.
    TlsTestClient probe(port);
    probe.readLine(); // the greeting
    probe.sendLine("AUTH TLS");
    if (const std::string answer = probe.readLine(); answer.substr(0, 4) != "234 ")
        return answer;
    probe.startTls();
    return probe.version();
}

enum class ServerKind { Pyftpdlib, Vsftpd, VsftpdTls12 };

// One row of the suite. The name becomes the end of the test's name, where GoogleTest wants unique
// names without spaces or punctuation.
struct RealServerCase {
    const char* name;
    ServerKind server;
    bool passive;
    const char* tlsVersion; // what the server negotiates with a client that offers TLS 1.2 and 1.3
};

// Both real servers, passive and active: every data connection is TLS, vsftpd insists on the control
// connection's session being reused, pyftpdlib resets a data connection whose handshake comes too early. vsftpd once
// more with TLS 1.2 at most, where the data connections resume the control connection's session instead of a ticket.
class FtpClientTlsRealServer : public testing::TestWithParam<RealServerCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        if (GetParam().server != ServerKind::Pyftpdlib) {
            QString reason;
            // A machine without a usable vsftpd skips these rows with the reason. m_server then
            // stays null, which does no harm because GoogleTest does not run the test body after a
            // skip in SetUp.
            if (!VsftpdServer::available(&reason))
                GTEST_SKIP() << reason.toStdString();
            m_server = std::make_unique<VsftpdServer>(VsftpdServer::Family::V4,
                GetParam().server == ServerKind::Vsftpd ? VsftpdServer::MaxTls::V13 : VsftpdServer::MaxTls::V12);
        } else {
            m_server = std::make_unique<PyFtpServer>(PyFtpServer::Security::Tls);
        }
    }

    // A fresh client, as a new run of the program makes one, trusting `stored`.
    std::unique_ptr<FtpClient> client(const QString& stored, Questions& questions)
    {
        // The certificate callback keeps a pointer to `questions`, so that object must outlive the
        // client; the tests declare it first. An empty `stored` means no fingerprint is trusted
        // yet.
        auto c = std::make_unique<FtpClient>();
        m_server->aim(*c);
        setOption(*c, &FtpClientOptions::passive, GetParam().passive);
        setOption(*c, &FtpClientOptions::readTimeoutMs, 15000);
        setOption(*c, &FtpClientOptions::trustedFingerprint, stored);
        setEvent(*c, &FtpClientEvents::certificateQuestion, questions.check());
        return c;
    }

    void uploadAndCompare(FtpClient& c, const QString& name, const QByteArray& content)
    {
        // The local file and the stored one share the name. Comparing inside EXPECT_TRUE keeps
        // megabytes of binary content out of a failure message, so the name is printed instead.
        c.store(writeTestFile(m_local.path(), name, content), name);
        EXPECT_TRUE(m_server->fileContent(name) == content) << name.toStdString();
    }

    // Held through the base class, so the same test bodies drive either server. SetUp picks the
    // concrete one from the parameter.
    std::unique_ptr<LocalFtpServer> m_server;
    QTemporaryDir m_local;
};

TEST_P(FtpClientTlsRealServer, firstUseAsksSecondRunDoesNotAndAChangedCertificateAsksWithTheWarning)
{
    // Taken before the restart further down, which replaces the certificate; this value then plays
    // the stored fingerprint that no longer matches.
    const QString first = m_server->certificate().fingerprint();
    Questions questions;
    auto run = client({}, questions);
    run->connect();
    EXPECT_TRUE(run->encrypted());
    // The sizes and bytes cover the edges: 2097157 bytes is no round block count, an empty file
    // still needs its own TLS data connection, and CRLF, a lone LF and a lone CR must arrive
    // untranslated.
    uploadAndCompare(*run, QStringLiteral("big.zip"), randomBytes(2 * 1024 * 1024 + 5));
    uploadAndCompare(*run, QStringLiteral("empty.dat"), {});
    uploadAndCompare(*run, QStringLiteral("crlf.txt"), QByteArray("a\r\nb\nc\r"));
    run->disconnect();
    // Exactly one question for the whole session, although three data connections followed the
    // log-in. The flag is false because there was no earlier fingerprint to differ from.
    EXPECT_EQ(questions.asked, (std::vector<std::pair<QString, bool>> { { first, false } }));

    // The list only grows, so it is emptied before each run; otherwise the first run's question
    // would be counted again.
    questions.asked.clear();
    run = client(first, questions);
    run->connect();
    uploadAndCompare(*run, QStringLiteral("second.dat"), randomBytes(70000, 2));
    run->disconnect();
    EXPECT_TRUE(questions.asked.empty());

    // A newly made certificate has another fingerprint, while the client below still trusts the
    // first one. That mismatch is what turns the flag to true.
    m_server->restart(TestCertificate());
    const QString second = m_server->certificate().fingerprint();
    questions.answer = false;
    run = client(first, questions);
    EXPECT_EQ(tlsFailureKind([&] { run->connect(); }), Kind::CertificateRefused);
    EXPECT_FALSE(run->connected());
    // The callback records the question before it returns its answer, so a refusal leaves an entry
    // too.
    EXPECT_EQ(questions.asked, (std::vector<std::pair<QString, bool>> { { second, true } }));

    // The same client object tries again. The refusal is not remembered, and the flag is still
    // true because the trusted fingerprint is still the first one; only the operator's answer has
    // changed.
    questions.asked.clear();
    questions.answer = true;
    run->connect();
    EXPECT_EQ(questions.asked, (std::vector<std::pair<QString, bool>> { { second, true } }));
    uploadAndCompare(*run, QStringLiteral("third.dat"), randomBytes(300000, 3));
    run->disconnect();
}

// Every data connection must resume a session the server knows (vsftpd refuses any other with 522): six in a row
// outlast the tickets one handshake brings.
TEST_P(FtpClientTlsRealServer, sixFilesInARowInOneSessionArriveByteForByte)
{
    // Checks the premise of the row: tickets under TLS 1.3 and sessions under TLS 1.2 are resumed
    // differently, so a server settling on another version would leave the intended path untested.
    EXPECT_EQ(negotiatedTlsVersion(m_server->port()), GetParam().tlsVersion);
    Questions questions;
    auto run = client(m_server->certificate().fingerprint(), questions);
    run->connect();
    // Each file has its own length, from 102400 bytes for f0.dat to 102405 for f5.dat, so content
    // stored under the wrong name would show.
    for (int i = 0; i < 6; ++i)
        uploadAndCompare(*run, QStringLiteral("f%1.dat").arg(i), randomBytes(100 * 1024 + i, 20 + i));
    run->disconnect();
    EXPECT_TRUE(questions.asked.empty());
}

TEST_P(FtpClientTlsRealServer, withoutAQuestionAnUnknownCertificateIsRefusedAndNothingIsStored)
{
    // Neither a trusted fingerprint nor a question callback is set here, so nobody can accept the
    // certificate and connect() has to throw.
    FtpClient c;
    m_server->aim(c);
    setOption(c, &FtpClientOptions::passive, GetParam().passive);
    try {
        c.connect();
        FAIL() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::CertificateRefused);
        // A fatal check, because the next line dereferences the certificate. The error carries it
        // so that the caller can show which one was turned down.
        ASSERT_TRUE(e.certificate());
        EXPECT_EQ(e.certificate()->fingerprint(), m_server->certificate().fingerprint());
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Сертификат сервера не принят."));
    }
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(QDir(m_server->root()).entryList(QDir::Files), QStringList());
}

// Each server runs in both modes, since the data connection is opened by the client in passive
// mode and by the server in active mode.
INSTANTIATE_TEST_SUITE_P(Servers, FtpClientTlsRealServer,
    testing::Values(RealServerCase { "pyftpdlibPassive", ServerKind::Pyftpdlib, true, "TLSv1.3" },
        RealServerCase { "pyftpdlibActive", ServerKind::Pyftpdlib, false, "TLSv1.3" },
        RealServerCase { "vsftpdPassive", ServerKind::Vsftpd, true, "TLSv1.3" },
        RealServerCase { "vsftpdActive", ServerKind::Vsftpd, false, "TLSv1.3" },
        RealServerCase { "vsftpdTls12Passive", ServerKind::VsftpdTls12, true, "TLSv1.2" },
        RealServerCase { "vsftpdTls12Active", ServerKind::VsftpdTls12, false, "TLSv1.2" }),
    [](const testing::TestParamInfo<RealServerCase>& info) { return std::string(info.param.name); });

// The system's store decides before anything else; OpenSSL takes a store in a file named by SSL_CERT_FILE.
class SystemStore
{
public:
    // The variable belongs to the whole process, so the object must exist before the client
    // connects and stay alive for as long as the authority should be trusted.
    explicit SystemStore(const TestCertificate& authority)
    {
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("ca.pem"));
        writeTestFile(m_dir.path(), QStringLiteral("ca.pem"), authority.certificatePem());
        qputenv("SSL_CERT_FILE", path.toLocal8Bit());
    }
    // The destructor's body runs before m_dir is destroyed, so the variable never names a file
    // already deleted, and later tests do not see this authority.
    ~SystemStore() { qunsetenv("SSL_CERT_FILE"); }

private:
    QTemporaryDir m_dir;
};

TestCertificate testAuthority()
{
    TestCertificate::Options options;
    options.commonName = QStringLiteral("Test authority");
    options.authority = true;
    return TestCertificate(options);
}

TEST(FtpClientTls, aCertificateTheSystemVouchesForAsksNothingOthersAsk)
{
    const TestCertificate authority = testAuthority();
    const SystemStore store(authority);

    TestCertificate::Options good;
    TestCertificate::Options otherName;
    otherName.commonName = QStringLiteral("elsewhere.example");
    otherName.ipAddresses = { QStringLiteral("10.1.2.3") };
    TestCertificate::Options expired;
    // The validity ran from 30 days ago until yesterday. The signer and the names are as in the
    // good certificate, so the dates alone make the difference.
    expired.validFromDays = -30;
    expired.validToDays = -1;
    // Each row departs from the first in one respect: the names, the dates or the signer. The last
    // uses the same options as the first but is not signed by the authority.
    const struct {
        const char* name;
        TestCertificate certificate;
        bool asked;
    } cases[] = {
        { "signedForTheAddress", TestCertificate(good, &authority), false },
        { "signedForAnotherName", TestCertificate(otherName, &authority), true },
        { "expired", TestCertificate(expired, &authority), true },
        { "selfSigned", TestCertificate(good), true },
    };

    PyFtpServer server(PyFtpServer::Security::Tls);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.restart(c.certificate);
        // Fresh for every certificate, so no question or accepted fingerprint carries over. The
        // answer stays true, so all four rows connect and only the number of questions tells them
        // apart.
        Questions questions;
        FtpClient client;
        server.aim(client);
        setOption(client, &FtpClientOptions::passive, true);
        setEvent(client, &FtpClientEvents::certificateQuestion, questions.check());
        client.connect();
        client.disconnect();
        EXPECT_EQ(questions.asked.size(), c.asked ? 1u : 0u);
    }
}

struct AddressNameCase {
    const char* name;
    PyFtpServer::Family family;
    const char* address; // as the Setup page holds it; %1: the port
    QStringList named; // the IP addresses the certificate names
    bool vouched;
};

class FtpClientTlsAddressName : public testing::TestWithParam<AddressNameCase>
{
};

// A certificate signed by a trusted authority counts for an IPv6 address exactly when it names that address, as for
// an IPv4 one: no question is asked (there is none here), and one made for another address is refused with the same
// text whichever family the address is of.
TEST_P(FtpClientTlsAddressName, theSystemVouchesOnlyForACertificateNamingTheAddress)
{
    const auto& c = GetParam();
    std::string reason;
    // The loopback check runs only for IPv6 rows, so a machine without IPv6 still runs the IPv4
    // ones.
    if (c.family == PyFtpServer::Family::V6 && !loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    const TestCertificate authority = testAuthority();
    const SystemStore store(authority);
    TestCertificate::Options options;
    options.ipAddresses = c.named;
    const TestCertificate certificate(options, &authority);
    PyFtpServer server(PyFtpServer::Security::Tls, c.family);
    server.restart(certificate);

    // The address goes through the same setup code as the program's settings instead of straight
    // into the client's options, so its parsing is tested too. With port 2121, "[::1]:%1" becomes
    // "[::1]:2121".
    SessionSettings settings;
    settings.fields.ipFtp = QString::fromUtf8(c.address).arg(server.port());
    settings.fields.userFtp = server.user();
    settings.fields.passPlain = server.password();
    FtpClient client;
    ClientSetup::configure(client, settings);
    try {
        client.connect();
        // Reached only when connect() did not throw, so a row that should be refused fails here.
        // The catch block holds the opposite check, and together they cover both outcomes.
        EXPECT_TRUE(c.vouched) << "connected";
        EXPECT_TRUE(client.encrypted());
        client.disconnect();
    } catch (const FtpTlsError& e) {
        EXPECT_FALSE(c.vouched) << e.message().toStdString();
        EXPECT_EQ(e.kind(), Kind::CertificateRefused);
        ASSERT_TRUE(e.certificate());
        EXPECT_EQ(e.certificate()->fingerprint(), certificate.fingerprint());
        EXPECT_EQ(RunTexts::failure(e), QStringLiteral("Сертификат сервера не принят."));
        EXPECT_FALSE(client.connected());
    }
}

const QStringList bothLoopbacks { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };

// The full spelling 0:0:0:0:0:0:0:1 is the same address as ::1, so the match must go by value and
// not by text. Naming one family's loopback does not vouch for the other's.
INSTANTIATE_TEST_SUITE_P(Addresses, FtpClientTlsAddressName,
    testing::Values(AddressNameCase { "v4Named", PyFtpServer::Family::V4, "127.0.0.1:%1", bothLoopbacks, true },
        AddressNameCase { "v6Named", PyFtpServer::Family::V6, "[::1]:%1", bothLoopbacks, true },
        AddressNameCase {
            "v6NamedAlone", PyFtpServer::Family::V6, "ftpes://[::1]:%1", { QStringLiteral("::1") }, true },
        AddressNameCase {
            "v6WrittenInFull", PyFtpServer::Family::V6, "[0:0:0:0:0:0:0:1]:%1", { QStringLiteral("::1") }, true },
        AddressNameCase {
            "v4OtherAddress", PyFtpServer::Family::V4, "127.0.0.1:%1", { QStringLiteral("10.1.2.3") }, false },
        AddressNameCase { "v4OnlyV6Named", PyFtpServer::Family::V4, "127.0.0.1:%1", { QStringLiteral("::1") }, false },
        AddressNameCase {
            "v6OnlyV4Named", PyFtpServer::Family::V6, "[::1]:%1", { QStringLiteral("127.0.0.1") }, false },
        AddressNameCase {
            "v6OtherAddress", PyFtpServer::Family::V6, "[::1]:%1", { QStringLiteral("2001:db8::1") }, false }),
    [](const testing::TestParamInfo<AddressNameCase>& info) { return std::string(info.param.name); });

TEST(FtpClientTls, anAbortDuringAnEncryptedTransferEndsTheSessionAndTheNextOneWorks)
{
    PyFtpServer server(PyFtpServer::Security::Tls);
    QTemporaryDir local;
    FtpClient client;
    server.aim(client);
    setOption(client, &FtpClientOptions::passive, true);
    setOption(client, &FtpClientOptions::trustedFingerprint, server.certificate().fingerprint());
    // The handler runs inside store() and asks for the abort from there, so the transfer is cut
    // while it is under way and no second thread is needed.
    setEvent(client, &FtpClientEvents::work, [&](qint64) { client.requestAbort(); });
    client.connect();
    const QString path = writeTestFile(local.path(), QStringLiteral("big.zip"), randomBytes(8 * 1024 * 1024));
    EXPECT_THROW(client.store(path, QStringLiteral("big.zip")), FtpAbortedError);
    EXPECT_FALSE(client.connected());

    // Without removing the handler, the second store would be aborted as well. The same client
    // then reconnects, which shows that the earlier abort request does not linger.
    setEvent(client, &FtpClientEvents::work, nullptr);
    client.connect();
    client.store(path, QStringLiteral("big.zip"));
    client.disconnect();
    // The full 8388608 bytes show that the second upload replaced whatever the aborted one had
    // left, and was not added to it.
    EXPECT_EQ(server.fileContent(QStringLiteral("big.zip")).size(), 8 * 1024 * 1024);
}

TEST(FtpClientTls, aServerWithoutTlsWorksInPlainFtpUnlessTlsIsRequired)
{
    PyFtpServer server;
    QTemporaryDir local;
    Questions questions;
    FtpClient client;
    server.aim(client);
    setOption(client, &FtpClientOptions::passive, true);
    setEvent(client, &FtpClientEvents::certificateQuestion, questions.check());
    client.connect();
    EXPECT_FALSE(client.encrypted());
    client.store(writeTestFile(local.path(), QStringLiteral("a.dat"), "plain"), QStringLiteral("a.dat"));
    client.disconnect();
    EXPECT_EQ(server.fileContent(QStringLiteral("a.dat")), QByteArray("plain"));
    EXPECT_TRUE(questions.asked.empty());

    // Only the mode changes; client and server stay the same. What was a plain session a moment
    // ago must now end as NotOffered.
    setOption(client, &FtpClientOptions::tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(tlsFailureKind([&] { client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(client.connected());
}
} // namespace
