/*
 * Stores files through FtpClient over IPv6 loopback and through a host name with addresses of both
 * families, and checks how a connect fails when the host gives no address. The upload tests start
 * a local server, point a client at its port, store random bytes and compare them with the file
 * the server holds. Cases whose server must listen on ::1 are skipped before it is started when
 * that address is unusable. The name tests replace the client's resolver with a lambda that
 * records each question and returns a fixed list.
 */
#include "ClientSetting.h"
#include "FailureText.h"
#include "LoopbackSocket.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "TestData.h"
#include "VsftpdServer.h"
#include "ftp/FtpClient.h"
#include "upload/ClientSetup.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// pyftpdlib on ::1 for the IPv6 work: it greets there, and the address it gives is the bracketed form.
TEST(Ipv6Server, pyftpdlibListensOnIpv6Loopback)
{
    std::string reason;
    if (!loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    PyFtpServer server(PyFtpServer::Security::Plain, PyFtpServer::Family::V6);
    EXPECT_EQ(server.host(), QStringLiteral("::1"));
    EXPECT_EQ(server.address(), QStringLiteral("[::1]:%1").arg(server.port()));

    const int fd = loopback::connect(server.port(), loopback::Family::V6);
    std::string greeting;
    // The greeting may arrive in pieces, so reading goes on until a newline. The ten seconds limit
    // each wait, not the whole loop; a timeout, a close or an error ends it with whatever has
    // arrived.
    while (greeting.find('\n') == std::string::npos
        && loopback::waitReady(fd, loopback::Ready::ToRead, std::chrono::seconds(10), nullptr)) {
        char chunk[256];
        const long got = loopback::receive(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        greeting.append(chunk, std::size_t(got));
    }
    loopback::close(fd);
    // On a shorter or empty greeting substr returns what there is, so the check fails instead of
    // throwing. The space matters: a multi-line greeting starting "220-" would not pass.
    EXPECT_EQ(greeting.substr(0, 4), "220 ");
}

namespace
{
// PyPlain is the only kind expected to stay unencrypted; the test compares against it for both the
// fingerprint and the session check.
enum class Ipv6Kind { PyPlain, PyTls, Vsftpd };

struct Ipv6UploadCase {
    // Becomes part of the gtest name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    Ipv6Kind server;
    const char* address; // %1: the port
    bool passive;
    const char* dataCommand; // the command that opens the data connection; the IPv4 one must not appear
    const char* ipv4Command;
};

class Ipv6Upload : public testing::TestWithParam<Ipv6UploadCase>
{
};

// The address as the Setup page holds it reaches a real server on ::1; the data connection is IPv6 too.
TEST_P(Ipv6Upload, storesTheFileByteForByte)
{
    const auto& c = GetParam();
    std::string reason;
    if (!loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    QString why;
    if (c.server == Ipv6Kind::Vsftpd && !VsftpdServer::available(&why))
        GTEST_SKIP() << why.toStdString();
    std::unique_ptr<LocalFtpServer> server;
    if (c.server == Ipv6Kind::Vsftpd)
        server = std::make_unique<VsftpdServer>(VsftpdServer::Family::V6);
    else
        server = std::make_unique<PyFtpServer>(
            c.server == Ipv6Kind::PyTls ? PyFtpServer::Security::Tls : PyFtpServer::Security::Plain,
            PyFtpServer::Family::V6);

    SessionSettings settings;
    settings.fields.ipFtp = QString::fromUtf8(c.address).arg(server->port());
    settings.fields.userFtp = server->user();
    settings.fields.passPlain = server->password();
    settings.fields.passiv = c.passive;
    if (c.server != Ipv6Kind::PyPlain)
        settings.tls.certificate = server->certificate().fingerprint();
    FtpClient client;
    setOption(client, &FtpClientOptions::readTimeoutMs, 10000);
    ClientSetup::configure(client, settings);
    // Scheme, brackets and port belong to the address text; the host option must hold the bare
    // address.
    EXPECT_EQ(client.options().host, QStringLiteral("::1"));

    QTemporaryDir local;
    // 307207 bytes, not a multiple of 1024, so a lost partial block at the end would show.
    const QByteArray content = randomBytes(300 * 1024 + 7);
    const QString path = writeTestFile(local.path(), QStringLiteral("v6.zip"), content);
    client.connect();
    EXPECT_EQ(client.encrypted(), c.server != Ipv6Kind::PyPlain);
    EXPECT_EQ(client.store(path, QStringLiteral("v6.zip")), content.size());
    client.disconnect();
    EXPECT_EQ(server->fileContent(QStringLiteral("v6.zip")), content);
    // The cast gives null for vsftpd, so its cases check the stored bytes but never read
    // dataCommand or ipv4Command.
    if (const auto* py = dynamic_cast<const PyFtpServer*>(server.get())) {
        const QStringList seen = py->commandsSeen();
        EXPECT_TRUE(seen.contains(QString::fromLatin1(c.dataCommand))) << seen.join(u' ').toStdString();
        EXPECT_FALSE(seen.contains(QString::fromLatin1(c.ipv4Command))) << seen.join(u' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Ipv6Upload,
    testing::Values(Ipv6UploadCase { "pyftpdlibPassive", Ipv6Kind::PyPlain, "[::1]:%1", true, "EPSV", "PASV" },
        Ipv6UploadCase { "pyftpdlibActive", Ipv6Kind::PyPlain, "[::1]:%1", false, "EPRT", "PORT" },
        Ipv6UploadCase { "pyftpdlibTlsPassive", Ipv6Kind::PyTls, "ftpes://[::1]:%1", true, "EPSV", "PASV" },
        Ipv6UploadCase { "pyftpdlibTlsActive", Ipv6Kind::PyTls, "ftpes://[::1]:%1/", false, "EPRT", "PORT" },
        Ipv6UploadCase { "vsftpdPassive", Ipv6Kind::Vsftpd, "ftpes://[::1]:%1", true, "EPSV", "PASV" },
        Ipv6UploadCase { "vsftpdActive", Ipv6Kind::Vsftpd, "[::1]:%1", false, "EPRT", "PORT" }),
    [](const testing::TestParamInfo<Ipv6UploadCase>& info) { return std::string(info.param.name); });

struct DualStackCase {
    const char* name;
    PyFtpServer::Family listening;
    // Each case lists the address without the server first, so the upload succeeds only if the
    // client gets past a failed connect.
    QStringList addresses; // what the name resolves to, in order
};

class DualStackName : public testing::TestWithParam<DualStackCase>
{
};

// A name with an address of each family, only one of which has a server: the client goes on to the next address.
TEST_P(DualStackName, connectsToTheAddressThatListens)
{
    const auto& c = GetParam();
    std::string reason;
    // The IPv4 case needs no skip: without ::1 its first address fails all the same.
    if (c.listening == PyFtpServer::Family::V6 && !loopback::v6Usable(&reason))
        GTEST_SKIP() << reason;
    PyFtpServer server(PyFtpServer::Security::Plain, c.listening);
    QStringList asked;
    FtpClient client;
    server.aim(client);
    setOption(client, &FtpClientOptions::host, QStringLiteral("ftp.dual.test"));
    setOption(client, &FtpClientOptions::passive, true);
    setOption(client, &FtpClientOptions::readTimeoutMs, 10000);
    // The lambda holds `asked` by reference, so `asked` is declared before the client and outlives
    // it.
    setOption(client, &FtpClientOptions::resolve, std::function<QStringList(const QString&)>([&](const QString& host) {
        asked << host;
        return c.addresses;
    }));

    QTemporaryDir local;
    const QByteArray content = randomBytes(1000);
    client.connect();
    EXPECT_EQ(
        client.store(writeTestFile(local.path(), QStringLiteral("f"), content), QStringLiteral("f")), content.size());
    client.disconnect();
    // One entry means one lookup for the whole session: trying the second address and opening the
    // data connection ask nothing more.
    EXPECT_EQ(asked, QStringList { QStringLiteral("ftp.dual.test") });
    EXPECT_EQ(server.fileContent(QStringLiteral("f")), content);
}

INSTANTIATE_TEST_SUITE_P(Orders, DualStackName,
    testing::Values(DualStackCase { "v6FirstServerOnV4", PyFtpServer::Family::V4,
                        { QStringLiteral("::1"), QStringLiteral("127.0.0.1") } },
        DualStackCase {
            "v4FirstServerOnV6", PyFtpServer::Family::V6, { QStringLiteral("127.0.0.1"), QStringLiteral("::1") } }),
    [](const testing::TestParamInfo<DualStackCase>& info) { return std::string(info.param.name); });

// Hosts that name nothing fail as an unknown host; bracketed texts are not even looked up.
TEST(HostLookup, unknownAndMalformedHostsFailAsHostNotFound)
{
    // In turn: brackets around no address, a missing closing bracket, an IPv4 address in brackets,
    // and a well-formed name for which the resolver returns an empty list.
    for (const char* host : { "[zz]", "[::1", "[127.0.0.1]", "unknown.test" }) {
        QStringList asked;
        FtpClient client;
        setOption(client, &FtpClientOptions::host, QString::fromUtf8(host));
        setOption(client, &FtpClientOptions::port, 21);
        setOption(
            client, &FtpClientOptions::resolve, std::function<QStringList(const QString&)>([&](const QString& name) {
                asked << name;
                return QStringList {};
            }));
        EXPECT_EQ(failureText([&] { client.connect(); }), QStringLiteral("Socket Error # 11001\nHost not found."))
            << host;
        // Both sides are true for the three bracketed hosts and false for "unknown.test", which
        // must reach the resolver.
        EXPECT_EQ(asked.isEmpty(), QString::fromUtf8(host).startsWith(u'[')) << host;
        EXPECT_FALSE(client.connected());
    }
}
} // namespace
