/*
 * Checks how FtpClient behaves over TLS: when it asks about a certificate, what it refuses, what
 * it sends before encryption is up, and how a transfer ends when the server misbehaves. One group
 * of tests stores files on real servers and compares what arrived. The other hands
 * ScriptedFtpServer a lambda that plays the server's side while the test drives the client;
 * finish() must then return an empty text, and only after it are the values the lambda captured by
 * reference read. Failures are told apart by FtpTlsError::Kind, and several tests end by showing
 * that the same client can connect again.
 */
#include "ClientSetting.h"
#include "FailureText.h"
#include "LoopbackSocket.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "TlsServerContext.h"
#include "TlsTestClient.h"
#include "VsftpdServer.h"
#include "ftp/FileSender.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpTlsError.h"
#include "upload/FtpErrorText.h"
#include "upload/UploadSession.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;
using Kind = FtpTlsError::Kind;

namespace
{
// What the certificate question was asked.
struct Questions {
    // One entry for each call, in order. Nothing here empties it, so a test that checks several
    // runs with one Questions clears it between them.
    std::vector<std::pair<QString, bool>> asked; // fingerprint, changed
    bool answer = true;

    // The callback holds a pointer to this object, so the object must stay where it is for as long
    // as a client may ask. `answer` is read at the moment of the question: changing it between two
    // connects changes the reply the same client gets.
    decltype(FtpClientEvents::certificateQuestion) check()
    {
        return [this](const ServerCertificate& certificate, bool changed) {
            asked.emplace_back(certificate.fingerprint(), changed);
            return answer;
        };
    }
};

// Runs the action and turns an FtpTlsError into its kind. Nothing else is caught: any other
// exception goes on to the caller, and an empty result means that the action returned normally,
// not that it failed in some other way.
std::optional<Kind> tlsFailureKind(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FtpTlsError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// The TLS version a client offering 1.2 and 1.3 gets from an explicit-TLS server on 127.0.0.1.
std::string negotiatedTlsVersion(quint16 port)
{
    TlsTestClient probe(port);
    probe.readLine(); // the greeting
    probe.sendLine("AUTH TLS");
    // The space is part of the comparison: "234-" would open a reply of several lines and does not
    // count. Any other answer is returned in place of a version, so a failing comparison shows
    // what the server said.
    if (const std::string answer = probe.readLine(); answer.substr(0, 4) != "234 ")
        return answer;
    probe.startTls();
    return probe.version();
}

enum class ServerKind { Pyftpdlib, Vsftpd, VsftpdTls12 };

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
    // A skip or a failed assertion here also keeps the test's body from running, so the bodies use
    // m_server without checking it for null.
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        if (GetParam().server != ServerKind::Pyftpdlib) {
            QString reason;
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
        // The client is returned unconnected, so a test can expect connect() itself to fail. An
        // empty `stored` stands for a first run, with no certificate accepted yet.
        auto c = std::make_unique<FtpClient>();
        m_server->aim(*c);
        setOption(*c, &FtpClientOptions::passive, GetParam().passive);
        setOption(*c, &FtpClientOptions::readTimeoutMs, 15000);
        setOption(*c, &FtpClientOptions::trustedFingerprint, stored);
        setEvent(*c, &FtpClientEvents::certificateQuestion, questions.check());
        return c;
    }

    // The contents are compared inside EXPECT_TRUE, so a mismatch prints the file's name and not
    // two buffers of up to 2 MiB.
    void uploadAndCompare(FtpClient& c, const QString& name, const QByteArray& content)
    {
        c.store(writeTestFile(m_local.path(), name, content), name);
        EXPECT_TRUE(m_server->fileContent(name) == content) << name.toStdString();
    }

    // Held by its base class, so one body runs against either server; which one it is, SetUp
    // decides from the parameter.
    std::unique_ptr<LocalFtpServer> m_server;
    QTemporaryDir m_local;
};

// Follows one server through the life of a stored fingerprint. With none stored there is one
// question, marked unchanged; with the right one stored there is none; after the server changes
// its certificate the old fingerprint brings a question marked changed, and the answer decides
// whether connect() succeeds.
TEST_P(FtpClientTlsRealServer, firstUseAsksSecondRunDoesNotAndAChangedCertificateAsksWithTheWarning)
{
    const QString first = m_server->certificate().fingerprint();
    Questions questions;
    auto run = client({}, questions);
    run->connect();
    EXPECT_TRUE(run->encrypted());
    // Three files, three data connections, and still one question in the check below: data
    // connections must not ask again. The empty file has a data connection that carries no
    // content, and the lone \r and \n in the third would not survive a transfer that converts line
    // ends.
    uploadAndCompare(*run, QStringLiteral("big.zip"), randomBytes(2 * 1024 * 1024 + 5));
    uploadAndCompare(*run, QStringLiteral("empty.dat"), {});
    uploadAndCompare(*run, QStringLiteral("crlf.txt"), QByteArray("a\r\nb\nc\r"));
    run->disconnect();
    EXPECT_EQ(questions.asked, (std::vector<std::pair<QString, bool>> { { first, false } }));

    questions.asked.clear();
    run = client(first, questions);
    run->connect();
    uploadAndCompare(*run, QStringLiteral("second.dat"), randomBytes(70000, 2));
    run->disconnect();
    EXPECT_TRUE(questions.asked.empty());

    // `first` is a copy taken before the restart, so it still names the old certificate while
    // m_server->certificate() now gives the new one.
    m_server->restart(TestCertificate());
    const QString second = m_server->certificate().fingerprint();
    questions.answer = false;
    run = client(first, questions);
    EXPECT_EQ(tlsFailureKind([&] { run->connect(); }), Kind::CertificateRefused);
    EXPECT_FALSE(run->connected());
    EXPECT_EQ(questions.asked, (std::vector<std::pair<QString, bool>> { { second, true } }));

    // The same client, refused a moment ago, connects again with the answer now yes. The question
    // must come a second time: a refusal is not remembered, and it leaves the client usable.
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
    // Makes sure that the case runs on the version it is meant for. If the server capped at TLS
    // 1.2 agreed 1.3, the files would still arrive and the 1.2 way of resuming would go untested.
    EXPECT_EQ(negotiatedTlsVersion(m_server->port()), GetParam().tlsVersion);
    Questions questions;
    auto run = client(m_server->certificate().fingerprint(), questions);
    run->connect();
    // The sizes run from 102400 bytes for f0.dat to 102405 for f5.dat, so a file stored under a
    // neighbour's name cannot compare equal.
    for (int i = 0; i < 6; ++i)
        uploadAndCompare(*run, QStringLiteral("f%1.dat").arg(i), randomBytes(100 * 1024 + i, 20 + i));
    run->disconnect();
    EXPECT_TRUE(questions.asked.empty());
}

// Neither a stored fingerprint nor a certificateQuestion callback is set, so there is nobody to
// say yes, and that must count as no. The exception carries the certificate, so a caller can still
// show which one was refused.
TEST_P(FtpClientTlsRealServer, withoutAQuestionAnUnknownCertificateIsRefusedAndNothingIsStored)
{
    FtpClient c;
    m_server->aim(c);
    setOption(c, &FtpClientOptions::passive, GetParam().passive);
    try {
        c.connect();
        FAIL() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::CertificateRefused);
        ASSERT_TRUE(e.certificate());
        EXPECT_EQ(e.certificate()->fingerprint(), m_server->certificate().fingerprint());
        EXPECT_EQ(translateFtpError(e), QStringLiteral("Сертификат сервера не принят."));
    }
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(QDir(m_server->root()).entryList(QDir::Files), QStringList());
}

// The last argument turns each case's name into the end of the test's name. GoogleTest takes only
// letters, digits and underscores there, and each name once, so a new case needs a name that fits.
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
    // The variable belongs to the whole process, not to one client: while this object lives, every
    // OpenSSL store loaded from the default places sees this authority. The tests create it before
    // their first client.
    explicit SystemStore(const TestCertificate& authority)
    {
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("ca.pem"));
        writeTestFile(m_dir.path(), QStringLiteral("ca.pem"), authority.certificatePem());
        qputenv("SSL_CERT_FILE", path.toLocal8Bit());
    }
    // The destructor's body runs before the members are destroyed, so the variable is gone before
    // m_dir deletes the file it names, and later tests do not inherit it.
    ~SystemStore() { qunsetenv("SSL_CERT_FILE"); }

private:
    QTemporaryDir m_dir;
};

// The same returned object must go both into the SystemStore and to the certificates it signs;
// signed by one authority and checked against another, a certificate would not be vouched for.
TestCertificate testAuthority()
{
    TestCertificate::Options options;
    options.commonName = QStringLiteral("Test authority");
    options.authority = true;
    return TestCertificate(options);
}

// Each asking case breaks one condition and keeps the others: the name and address, the dates, or
// the signature of a known authority. Only the certificate that meets all three connects without a
// question. The server is restarted with each in turn, and each gets a new client, so no earlier
// acceptance can hide a question.
TEST(FtpClientTls, aCertificateTheSystemVouchesForAsksNothingOthersAsk)
{
    const TestCertificate authority = testAuthority();
    const SystemStore store(authority);

    TestCertificate::Options good;
    TestCertificate::Options otherName;
    otherName.commonName = QStringLiteral("elsewhere.example");
    otherName.ipAddresses = { QStringLiteral("10.1.2.3") };
    TestCertificate::Options expired;
    // Valid from thirty days ago until yesterday: signed by the known authority, and refused its
    // silent pass for its dates alone.
    expired.validFromDays = -30;
    expired.validToDays = -1;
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
    // A machine without a usable IPv6 loopback skips the V6 cases; the V4 ones still run there.
    if (c.family == PyFtpServer::Family::V6 && !loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    const TestCertificate authority = testAuthority();
    const SystemStore store(authority);
    TestCertificate::Options options;
    options.ipAddresses = c.named;
    const TestCertificate certificate(options, &authority);
    PyFtpServer server(PyFtpServer::Security::Tls, c.family);
    server.restart(certificate);

    SessionSettings settings;
    settings.fields.ipFtp = QString::fromUtf8(c.address).arg(server.port());
    settings.fields.userFtp = server.user();
    settings.fields.passPlain = server.password();
    FtpClient client;
    UploadSession::configure(client, settings);
    try {
        client.connect();
        // The flag is checked on both paths: a connection fails the test when `vouched` is false,
        // and an FtpTlsError fails it when `vouched` is true.
        EXPECT_TRUE(c.vouched) << "connected";
        EXPECT_TRUE(client.encrypted());
        client.disconnect();
    } catch (const FtpTlsError& e) {
        EXPECT_FALSE(c.vouched) << e.message().toStdString();
        EXPECT_EQ(e.kind(), Kind::CertificateRefused);
        ASSERT_TRUE(e.certificate());
        EXPECT_EQ(e.certificate()->fingerprint(), certificate.fingerprint());
        EXPECT_EQ(translateFtpError(e), QStringLiteral("Сертификат сервера не принят."));
        EXPECT_FALSE(client.connected());
    }
}

const QStringList bothLoopbacks { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };

// In "v6WrittenInFull" the settings hold 0:0:0:0:0:0:0:1 and the certificate names ::1, so it
// passes only when the addresses are compared and not their spelling. "v4OnlyV6Named" and
// "v6OnlyV4Named" name the loopback of the other family: the same machine, but not the address
// connected to, so they are refused.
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
    // The abort is asked for from inside the transfer, by the client's own progress callback, so
    // the test needs neither a second thread nor a delay to hit the middle of it.
    setEvent(client, &FtpClientEvents::work, [&](qint64) { client.requestAbort(); });
    client.connect();
    const QString path = writeTestFile(local.path(), QStringLiteral("big.zip"), randomBytes(8 * 1024 * 1024));
    EXPECT_THROW(client.store(path, QStringLiteral("big.zip")), FtpAbortedError);
    EXPECT_FALSE(client.connected());

    // The callback must come off before the second upload: left in place, it would ask for an
    // abort again.
    setEvent(client, &FtpClientEvents::work, nullptr);
    client.connect();
    client.store(path, QStringLiteral("big.zip"));
    client.disconnect();
    // The second upload takes the name the aborted one used. The full 8 MiB shows that it replaced
    // whatever part the first had left, neither stopping short nor adding to it.
    EXPECT_EQ(server.fileContent(QStringLiteral("big.zip")).size(), 8 * 1024 * 1024);
}

// With tlsMode left as it is and no fingerprint stored, a server that offers no TLS is used in
// plain FTP, and with no certificate there is no question. The same client and server then fail as
// NotOffered once TLS is required. FtpClientTlsRefusal shows the third case, where a stored
// fingerprint forbids plain FTP.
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

    setOption(client, &FtpClientOptions::tlsMode, FtpTlsMode::Required);
    EXPECT_EQ(tlsFailureKind([&] { client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(client.connected());
}

// --- What real servers rarely do ---

const std::string password = "Secret-42";

// Holds one client, and one certificate whose fingerprint the client has stored, so a scripted
// handshake raises no question unless a test changes that. The client is a member so that
// expectNextRunWorks() can use the very object that has just failed.
class FtpClientTlsScripted : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_local.isValid()); }

    // Sets the fingerprint anew on each call, so a test that needs another certificate, or none
    // stored, must change it after this call. tlsMode is not touched: a mode set by the test stays
    // in force for a later aimAt() too.
    void aimAt(const ScriptedFtpServer& server, int readTimeoutMs = 3000)
    {
        setOption(m_client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
        setOption(m_client, &FtpClientOptions::port, server.port());
        setOption(m_client, &FtpClientOptions::user, QStringLiteral("anon"));
        setOption(m_client, &FtpClientOptions::password, QString::fromStdString(password));
        setOption(m_client, &FtpClientOptions::passive, true);
        setOption(m_client, &FtpClientOptions::readTimeoutMs, readTimeoutMs);
        setOption(m_client, &FtpClientOptions::trustedFingerprint, m_certificate.fingerprint());
    }

    // The local name is fixed, so each call reuses the same file; the name on the server is the
    // one given to store().
    QString localFile(const QByteArray& content)
    {
        return writeTestFile(m_local.path(), QStringLiteral("upload.dat"), content);
    }

    // After any failure, the same client works against a well-behaved server.
    void expectNextRunWorks()
    {
        // Aims m_client at a second server of its own, which also puts back the fingerprint a test
        // may have removed. That server starts in plain and encrypts on AUTH TLS, so this suits a
        // client left in WhenOffered or Required, not in Implicit.
        ScriptedFtpServer good([&](Session& s) {
            s.logInTls(m_tls);
            s.expect("QUIT");
            s.reply("221 Bye.");
        });
        aimAt(good);
        m_client.connect();
        m_client.disconnect();
        EXPECT_EQ(good.finish(), "");
    }

    static void expectNoSecretInClear(const ScriptedFtpServer& server, const std::string& content = {})
    {
        const std::string raw = server.rawReceived();
        EXPECT_EQ(raw.find(password), std::string::npos) << "the password crossed in clear";
        // Needed because an empty text is found in any string: raw.find("") gives 0, not npos, so
        // without this condition every call that passes no content would fail.
        if (!content.empty()) {
            EXPECT_EQ(raw.find(content), std::string::npos) << "the file crossed in clear";
        }
        // Only these two commands may cross unencrypted: the request for TLS, and the farewell
        // after it was refused. A USER or PASS here fails the test even if the password itself was
        // not sent.
        for (const std::string& line : server.plainCommands())
            EXPECT_TRUE(line == "AUTH TLS" || line == "QUIT") << line;
    }

    TestCertificate m_certificate;
    // Built from m_certificate, so it must stay declared after it: members are initialized in the
    // order of their declaration.
    TlsServerContext m_tls { m_certificate };
    QTemporaryDir m_local;
    FtpClient m_client;
};

struct RefusalCase {
    const char* name;
    const char* answer;
    FtpTlsMode mode;
    bool fingerprintStored;
};

class FtpClientTlsRefusal : public FtpClientTlsScripted, public testing::WithParamInterface<RefusalCase>
{
};

// A client that would otherwise go on in plain FTP must not do so once a fingerprint is stored,
// for that server has been encrypted before. The first three cases test this with temporary and
// permanent refusals (431, 500, 534); the last has no fingerprint and is refused because TLS is
// required.
TEST_P(FtpClientTlsRefusal, aRefusedAuthEndsTheSessionWithoutTheLogIn)
{
    const auto& c = GetParam();
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.refuseAuth(c.answer);
        s.expect("QUIT");
        s.reply("221 Bye.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::tlsMode, c.mode);
    if (!c.fingerprintStored)
        setOption(m_client, &FtpClientOptions::trustedFingerprint, {});
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::NotOffered);
        EXPECT_EQ(translateFtpError(e), QStringLiteral("Сервер не поддерживает шифрование."));
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    // The whole conversation: no USER follows the refusal, and the client still says goodbye,
    // since the plain connection is in order.
    EXPECT_EQ(server.commands(), (std::vector<std::string> { "AUTH TLS", "QUIT" }));
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

INSTANTIATE_TEST_SUITE_P(Refusals, FtpClientTlsRefusal,
    testing::Values(RefusalCase { "storedFingerprint534", "534 Not now.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "storedFingerprint500", "500 AUTH not understood.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "storedFingerprint431", "431 Unavailable.", FtpTlsMode::WhenOffered, true },
        RefusalCase { "required502", "502 Not implemented.", FtpTlsMode::Required, false }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The server agrees to TLS and then answers the client hello with plain text. That counts as
// NotOffered, as a refusal does, unlike the TLS alert in FtpClientTlsHandshakeAlert. No QUIT
// follows here: halfway into a handshake there is no agreed way left to send a command.
TEST_F(FtpClientTlsScripted, garbageInPlaceOfTheHandshakeSendsNothingElse)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().readSome(4096); // the client hello
        s.control().send("220 this is no TLS at all\r\n");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    EXPECT_EQ(tlsFailureKind([&] { m_client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.commands(), std::vector<std::string> { "AUTH TLS" });
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

struct BreakCase {
    const char* name;
    // Runs on the server's side once CWD has been read, in the place where its reply would come.
    std::function<void(Session&)> breakIt;
    std::optional<Kind> kind; // not a TLS failure when empty
};

class FtpClientTlsBreak : public FtpClientTlsScripted, public testing::WithParamInterface<BreakCase>
{
};

TEST_P(FtpClientTlsBreak, aServerThatDropsTlsInTheMiddleEndsTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        s.expect("CWD pub");
        GetParam().breakIt(s);
        // "closeWithoutCloseNotify" has closed the connection itself, so there is no peer left to
        // wait for; in the other cases the client must be the one to close.
        if (s.control().isOpen())
            s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    const QString failure = failureText([&] {
        const auto kind = tlsFailureKind([&] { m_client.changeDir(QStringLiteral("pub")); });
        EXPECT_EQ(kind, GetParam().kind);
    });
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
    expectNextRunWorks();
}

// What matters is how the encryption ends. Plain bytes where a TLS record should be, or a bare
// close, which may have cut something off, are a Broken TLS session. After a close_notify the end
// is an orderly one, so the failure is not a TLS one; the plain "250" behind it must not pass for
// the answer to CWD.
INSTANTIATE_TEST_SUITE_P(Breaks, FtpClientTlsBreak,
    testing::Values(
        BreakCase { "plainReplyInsideTls", [](Session& s) { s.control().sendRaw("250 Okay.\r\n"); }, Kind::Broken },
        BreakCase { "closeWithoutCloseNotify", [](Session& s) { s.control().close(); }, Kind::Broken },
        BreakCase { "closeNotifyThenPlainReply",
            [](Session& s) {
                s.control().endTls();
                s.control().send("250 Okay.\r\n");
            },
            std::nullopt }),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

struct DataCase {
    const char* name;
    bool passive;
    bool resumption;
};

class FtpClientTlsData : public FtpClientTlsScripted, public testing::WithParamInterface<DataCase>
{
};

// The data handshake starts after the 1xx answer, offers the control connection's session, and ends with a
// close_notify before the final reply is read. A server that does not resume still gets encrypted data.
TEST_P(FtpClientTlsData, dataGoesEncryptedAfterThePreliminaryReplyAndEndsWithCloseNotify)
{
    const auto& c = GetParam();
    // Shares the control connection's certificate but resumes nothing, so the data connection goes
    // through a full handshake and still shows the certificate the client expects.
    TlsServerContext freshSessions(m_certificate, TlsServerContext::Resumption::Off);
    const TlsServerContext& dataTls = c.resumption ? m_tls : freshSessions;
    std::string received;
    bool reused = false;
    bool closeNotify = false;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        ScriptedFtpServer::Connection data;
        if (c.passive) {
            // The refused EPSV makes the client fall back to PASV, and the data connection is
            // already open when STOR arrives.
            s.expect("EPSV");
            s.reply("500 EPSV not understood.");
            s.offerPasv();
            data = s.acceptData();
            s.expect("STOR upload.dat");
            // Nothing may arrive on the data connection before the transfer command is answered.
            if (data.waitForPeerClose(300ms))
                throw std::runtime_error("the data connection ended early");
        } else {
            // The whole command line comes back, and its last two numbers tell the port to connect
            // to. In active mode the server opens the data connection, yet the client still takes
            // the client's part in the TLS handshake.
            const std::string port = s.expect("PORT 127,0,0,1,");
            s.reply("200 PORT command successful.");
            s.expect("STOR upload.dat");
            data = s.connectData(port);
        }
        s.reply("150 Ok to send data.");
        data.startTls(dataTls);
        reused = data.sessionReused();
        received = data.readToEnd();
        // Asked only after readToEnd(): it tells an end announced by close_notify from a bare
        // close, which could not be told from a file cut short.
        closeNotify = data.tlsClosedByPeer();
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::passive, c.passive);
    const QByteArray content = randomBytes(600 * 1024, 9);
    m_client.connect();
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    // Zero copy would hand the file to the socket past TLS.
    EXPECT_EQ(m_client.lastSendMethod(), FileSender::Method::ReadWrite);
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(received == content.toStdString());
    EXPECT_EQ(reused, c.resumption);
    EXPECT_TRUE(closeNotify);
    expectNoSecretInClear(server, content.left(64).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Data, FtpClientTlsData,
    testing::Values(DataCase { "passiveReused", true, true }, DataCase { "activeReused", false, true },
        DataCase { "passiveWithoutReuse", true, false }, DataCase { "activeWithoutReuse", false, false }),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

TEST_F(FtpClientTlsScripted, aDataConnectionWithAnotherCertificateIsRefused)
{
    const TestCertificate other;
    // Resumption is off so that this handshake is a full one: a resumed session sends no
    // certificate, and there would be nothing to compare. The one sent differs from the control
    // connection's and has a kind of its own, DataCertificate, before any of the file is sent.
    const TlsServerContext otherTls(other, TlsServerContext::Resumption::Off);
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(otherTls);
        data.waitForPeerClose(5s);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    EXPECT_EQ(tlsFailureKind([&] { m_client.store(localFile("secret content"), QStringLiteral("upload.dat")); }),
        Kind::DataCertificate);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server, "secret content");
}

TEST_F(FtpClientTlsScripted, aServerThatNeverAnswersTheShutdownDoesNotHoldTheTransferPastTheReadTimeout)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        // An empty part marks the end of what the client sends. `data` stays in scope until the
        // script ends, so the connection is not closed by leaving the loop.
        while (!data.readSome(64 * 1024).empty()) { }
        // The client's close_notify is in; no answer to it, and the connection stays open.
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server, 1000);
    m_client.connect();
    const auto started = std::chrono::steady_clock::now();
    m_client.store(localFile(randomBytes(1000)), QStringLiteral("upload.dat"));
    // Room for one full read time-out of 1 s and the transfer itself. store() must return
    // normally: the 226 has come, so the missing close_notify costs time at most, and the QUIT
    // after it still gets its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
}

// A reader slower than the client fills the socket in the middle of a block, and of a record: what is left goes out
// once there is room, so every byte arrives once and in order.
TEST_F(FtpClientTlsScripted, aSlowReaderGetsEveryByteOfAnEncryptedUpload)
{
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        // Long enough for the client to fill the socket's buffers (up to 4 MiB here) and wait.
        std::this_thread::sleep_for(300ms);
        // Collects 8388615 bytes in parts of at most 64 KiB. The odd 7 bytes keep the file from
        // ending on a block boundary.
        for (std::string part = data.readSome(64 * 1024); !part.empty(); part = data.readSome(64 * 1024))
            received += part;
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    const QByteArray content = randomBytes(8 * 1024 * 1024 + 7, 11);
    m_client.connect();
    m_client.store(localFile(content), QStringLiteral("upload.dat"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    // Compared apart from the content, so a lost or repeated block shows as two numbers where the
    // next line could only say false.
    EXPECT_EQ(received.size(), std::size_t(content.size()));
    EXPECT_TRUE(received == content.toStdString());
}

// A server that resets the encrypted data connection while the client writes: a break of TLS, not a signal that
// ends the program.
TEST_F(FtpClientTlsScripted, aDataConnectionResetWhileSendingIsABreakAndTheNextRunWorks)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        // Takes at most 64 KiB of the 8 MiB file, so the client is still writing when the
        // connection goes. A write to a reset connection raises SIGPIPE unless it is prevented,
        // and by default that ends the process and every test in it.
        data.readSome(64 * 1024);
        // Unread bytes in the receive queue make the close a reset.
        data.close();
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    m_client.connect();
    EXPECT_EQ(tlsFailureKind(
                  [&] { m_client.store(localFile(randomBytes(8 * 1024 * 1024, 12)), QStringLiteral("upload.dat")); }),
        Kind::Broken);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNextRunWorks();
}

// Without PROT P the files would go in clear: the session ends before any of them.
TEST_F(FtpClientTlsScripted, aRefusedProtPEndsTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().startTls(m_tls);
        // The argument is the answer to PROT P; the rest of the log-in goes as usual. The control
        // connection is already encrypted, yet the failure is NotOffered, as when AUTH itself is
        // refused.
        s.logInInsideTls("536 Data protection not supported.");
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    EXPECT_EQ(tlsFailureKind([&] { m_client.connect(); }), Kind::NotOffered);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

// A handshake the server never answers is bounded by the read timeout like any other wait.
TEST_F(FtpClientTlsScripted, aSilentHandshakeTimesOutAndClosesTheSession)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        // Waits up to 5 s against the client's 400 ms, so it is the client that gives up first and
        // not the script.
        s.control().waitForPeerClose(5s);
    });
    aimAt(server, 400);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.connect(); }), QStringLiteral("Read timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

TEST_F(FtpClientTlsScripted, implicitTlsEncryptsFromTheFirstByte)
{
    ScriptedFtpServer server([&](Session& s) {
        // The handshake comes before the greeting, and no AUTH TLS is sent. That is why
        // plainCommands() must be empty here, where the explicit tests allow AUTH TLS.
        s.control().startTls(m_tls);
        s.reply("220 implicit server ready");
        s.logInInsideTls();
        s.expect("TYPE I");
        s.reply("200 Type set to I.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::tlsMode, FtpTlsMode::Implicit);
    m_client.connect();
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(server.plainCommands().empty());
    expectNoSecretInClear(server);
}

// --- Servers that demand more of TLS, or offer less ---

// One file through a server that speaks only TLS 1.2 with a single cipher suite, as some hardened servers do.
class FtpClientTlsSingleCipher : public FtpClientTlsScripted, public testing::WithParamInterface<const char*>
{
};

TEST_P(FtpClientTlsSingleCipher, connectsAndStoresAFile)
{
    // ECDHE-RSA suites need an RSA key.
    TestCertificate::Options rsa;
    rsa.rsaBits = 2048;
    const TestCertificate certificate(rsa);
    TlsServerContext::Options options;
    options.tls12Only = true;
    options.tls12Ciphers = GetParam();
    const TlsServerContext narrow(certificate, options);
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(narrow);
        auto data = s.acceptPassiveStore();
        data.startTls(narrow);
        received = data.readToEnd();
        data.endTls();
        s.reply("226 Transfer complete.");
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    // aimAt() has stored the fingerprint of m_certificate, but this server shows the RSA one;
    // without this line the client would meet a certificate it does not know.
    setOption(m_client, &FtpClientOptions::trustedFingerprint, certificate.fingerprint());
    m_client.connect();
    m_client.store(localFile("one file"), QStringLiteral("upload.dat"));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(received, "one file");
    // The control connection's handshake was a full one; the one resumed is the data connection's.
    // It shows that resuming works with TLS 1.2 and this suite, not only that the file arrived.
    EXPECT_EQ(narrow.resumedHandshakes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Suites, FtpClientTlsSingleCipher,
    testing::Values("ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"),
    [](const testing::TestParamInfo<const char*>& info) {
        // The suites' own names contain hyphens, which GoogleTest does not allow in a test's name,
        // so each is given a short one.
        return std::string(info.param).find("CHACHA") != std::string::npos ? "chacha20" : "aes256gcm";
    });

// A server whose TLS 1.3 tickets are good for one resumption: each data connection needs one it has not offered.
class FtpClientTlsSingleUseTickets : public FtpClientTlsScripted, public testing::WithParamInterface<bool>
{
};

// The client must collect new tickets as it goes and offer each one once. Both sides keep count:
// sessionReused() for each data connection, and the context's totals for the whole session.
TEST_P(FtpClientTlsSingleUseTickets, sixFilesInARowEachResumeWithAFreshTicket)
{
    const bool passive = GetParam();
    TlsServerContext::Options options;
    options.singleUseTickets = true;
    const TlsServerContext tickets(m_certificate, options);
    constexpr int files = 6;
    std::vector<bool> resumed;
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(tickets);
        for (int i = 0; i < files; ++i) {
            ScriptedFtpServer::Connection data;
            if (passive) {
                if (i == 0)
                    s.offerPassive();
                else
                    s.offerPasv();
                s.expect("STOR");
                data = s.acceptData();
            } else {
                const std::string port = s.expect("PORT 127,0,0,1,");
                s.reply("200 PORT command successful.");
                s.expect("STOR");
                data = s.connectData(port);
            }
            s.reply("150 Ok to send data.");
            data.startTls(tickets);
            resumed.push_back(data.sessionReused());
            data.readToEnd();
            data.endTls();
            s.reply("226 Transfer complete.");
        }
        s.expect("QUIT");
        s.reply("221 Bye.");
    });
    aimAt(server);
    setOption(m_client, &FtpClientOptions::passive, passive);
    m_client.connect();
    for (int i = 0; i < files; ++i)
        m_client.store(localFile(randomBytes(20000, i)), QStringLiteral("f%1.dat").arg(i));
    m_client.disconnect();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(resumed, std::vector<bool>(files, true));
    // Seven handshakes in all: a full one for the control connection and a resumed one for each of
    // the six files. A ticket offered twice would be turned down and its file sent after a full
    // handshake, giving 2 and 5 in place of 1 and 6.
    EXPECT_EQ(tickets.fullHandshakes(), 1);
    EXPECT_EQ(tickets.resumedHandshakes(), files);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTlsSingleUseTickets, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "passive" : "active"); });

// Neither close_notify nor the final reply: the close and the reply share one read time-out.
TEST_F(FtpClientTlsScripted, aServerSilentAfterTheDataHoldsTheRunOneReadTimeout)
{
    ScriptedFtpServer server([&](Session& s) {
        s.logInTls(m_tls);
        auto data = s.acceptPassiveStore();
        data.startTls(m_tls);
        data.readToEnd();
        s.control().waitForPeerClose(10s);
    });
    aimAt(server, 1500);
    m_client.connect();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { m_client.store(localFile(randomBytes(1000)), QStringLiteral("upload.dat")); }),
        QStringLiteral("Read timed out."));
    const auto took = std::chrono::steady_clock::now() - started;
    // One time-out is 1500 ms. The lower bound allows for coarse timers; the upper one lies below
    // 3000 ms, so a client that waited in full for the close_notify and then in full again for the
    // reply would fail.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2700ms);
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
}

struct AlertCase {
    const char* name;
    char description; // the TLS alert's code
    const char* reason; // OpenSSL's words for it
};

class FtpClientTlsHandshakeAlert : public FtpClientTlsScripted, public testing::WithParamInterface<AlertCase>
{
};

// A server that speaks TLS but finds nothing in common (an old version, no shared suite) is no plain server: the
// operator learns that the handshake failed, and OpenSSL's reason.
TEST_P(FtpClientTlsHandshakeAlert, isAHandshakeFailureWithOpenSslsReason)
{
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().readSome(4096); // the client hello
        // The length 6 must be given: the bytes contain a zero, and without it std::string would
        // stop there, after the third. The case's own byte is added last and completes the alert.
        s.control().send(std::string("\x15\x03\x03\x00\x02\x02", 6) + GetParam().description);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        // An alert proves that the server speaks TLS, so the kind is Handshake and not NotOffered,
        // and the operator is not told that the server has no encryption.
        EXPECT_EQ(e.kind(), Kind::Handshake);
        EXPECT_EQ(translateFtpError(e), QStringLiteral("Не удалось установить защищённое соединение с сервером."));
        EXPECT_TRUE(ftpErrorDetail(e).contains(QLatin1String(GetParam().reason))) << ftpErrorDetail(e).toStdString();
        // OpenSSL's reason alone: the library's own English summary of the cut stays out of what the operator sees.
        EXPECT_FALSE(ftpErrorDetail(e).contains(u'\n')) << ftpErrorDetail(e).toStdString();
    }
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    expectNoSecretInClear(server);
}

INSTANTIATE_TEST_SUITE_P(Alerts, FtpClientTlsHandshakeAlert,
    testing::Values(AlertCase { "protocolVersion", '\x46', "alert protocol version" },
        AlertCase { "handshakeFailure", '\x28', "alert handshake failure" }),
    [](const testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

// A second handshake would bring a certificate nobody checked into the session.
TEST_F(FtpClientTlsScripted, aRenegotiationTheServerStartsIsRefused)
{
    TlsServerContext::Options options;
    // TLS 1.3 has no renegotiation, so the session must be held to 1.2 for the server to be able
    // to start one.
    options.tls12Only = true;
    const TlsServerContext tls12(m_certificate, options);
    bool renegotiated = false;
    ScriptedFtpServer server([&](Session& s) {
        s.control().startTls(tls12);
        s.reply("220 implicit server ready");
        s.control().renegotiate();
        // Goes on as a server would whose client had agreed. Only a finished log-in with no
        // renegotiation pending sets the flag. The client's refusal makes expect() throw instead;
        // caught here, it is the expected end and does not show up in finish().
        try {
            s.expect("USER");
            s.reply("331 Password required.");
            s.expect("PASS");
            renegotiated = !s.control().renegotiationPending();
        } catch (const std::exception&) {
            // The client's refusal ends the connection.
        }
        s.closeControl();
    });
    aimAt(server, 1000);
    setOption(m_client, &FtpClientOptions::tlsMode, FtpTlsMode::Implicit);
    EXPECT_THROW(m_client.connect(), std::exception);
    EXPECT_EQ(server.finish(), "");
    EXPECT_FALSE(renegotiated);
    // The count stays at the first handshake, which confirms from the server's side that no second
    // one was completed.
    EXPECT_EQ(tls12.fullHandshakes(), 1);
}

// A stored fingerprint does not make a 1024-bit key strong: refused before any question, with its own text.
TEST_F(FtpClientTlsScripted, aWeakKeyIsRefusedEvenWithItsFingerprintTrusted)
{
    TestCertificate::Options weakOptions;
    weakOptions.rsaBits = 1024;
    const TestCertificate weak(weakOptions);
    const TlsServerContext weakTls(weak);
    ScriptedFtpServer server([&](Session& s) {
        s.reply("220 scripted server ready");
        s.expect("AUTH TLS");
        s.reply("234 Proceed.");
        s.control().startTls(weakTls);
        s.control().waitForPeerClose(5s);
    });
    aimAt(server);
    // Stored on purpose: with the fingerprint known, the key's strength is the only reason left to
    // refuse.
    setOption(m_client, &FtpClientOptions::trustedFingerprint, weak.fingerprint());
    Questions questions;
    setEvent(m_client, &FtpClientEvents::certificateQuestion, questions.check());
    try {
        m_client.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpTlsError& e) {
        EXPECT_EQ(e.kind(), Kind::WeakKey);
        // Unlike CertificateRefused, a weak key brings no certificate along, so the caller has
        // nothing to offer for acceptance; the question callback, though set, is not called
        // either.
        EXPECT_FALSE(e.certificate());
        EXPECT_EQ(translateFtpError(e), QStringLiteral("Ключ сертификата сервера слишком слабый."));
    }
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_FALSE(m_client.connected());
    EXPECT_EQ(server.finish(), "");
    // The log-in never starts: the key is judged right after the handshake, before USER.
    EXPECT_EQ(server.commands(), std::vector<std::string> { "AUTH TLS" });
    expectNoSecretInClear(server);
}
} // namespace
