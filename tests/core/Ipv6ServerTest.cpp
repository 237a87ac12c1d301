/*
 * Starts a plain FTP server on the IPv6 loopback address, connects with a raw socket and reads
 * until the first line of its greeting is complete; without a usable IPv6 loopback the test is
 * skipped.
 */
#include "LoopbackSocket.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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
    // The greeting may arrive in pieces, so chunks are gathered until a newline is seen. A
    // timeout, a closed connection or a receive error ends the loop early, and the check for "220
    // " then fails on whatever text was gathered.
    while (greeting.find('\n') == std::string::npos
        && loopback::waitReady(fd, POLLIN, std::chrono::seconds(10), nullptr)) {
        char chunk[256];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        greeting.append(chunk, std::size_t(got));
    }
    ::close(fd);
    EXPECT_EQ(greeting.substr(0, 4), "220 ");
}
