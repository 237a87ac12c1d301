#include "LoopbackSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback
{
namespace
{
    [[noreturn]] void fail(const std::string& what)
    {
        throw std::runtime_error(what);
    }

    struct Address {
        sockaddr_storage storage {};
        socklen_t size = 0;
        sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    };

    Address address(Family family, std::uint16_t port)
    {
        Address a;
        if (family == Family::V4) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.size = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            v6->sin6_addr = in6addr_loopback;
            a.size = sizeof *v6;
        }
        return a;
    }

    int openSocket(Family family)
    {
        const int fd = ::socket(family == Family::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail(std::string("socket failed: ") + std::strerror(errno));
        return fd;
    }

    void makeNonBlocking(int fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
} // namespace

int listen(std::uint16_t& port, Family family)
{
    const int fd = openSocket(family);
    Address a = address(family, 0);
    if (family == Family::V6) {
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(fd, a.get(), a.size) != 0 || ::listen(fd, 8) != 0 || ::getsockname(fd, a.get(), &a.size) != 0) {
        ::close(fd);
        fail(family == Family::V4 ? "cannot listen on 127.0.0.1" : "cannot listen on ::1");
    }
    port = ntohs(family == Family::V4 ? reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port);
    makeNonBlocking(fd);
    return fd;
}

int connect(std::uint16_t port, Family family)
{
    const int fd = openSocket(family);
    Address a = address(family, port);
    if (::connect(fd, a.get(), a.size) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot connect to loopback port " + std::to_string(port) + ": " + std::strerror(error));
    }
    makeNonBlocking(fd);
    return fd;
}

bool waitReady(int fd, short events, std::chrono::milliseconds timeout, const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (stop && stop->load())
            fail("server stopped");
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int ready = ::poll(&p, 1, int(std::min<long long>(left, 50)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            fail("poll failed");
    }
}

void reset(int fd)
{
    if (fd < 0)
        return;
    const linger abort { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

std::optional<std::string> takeLine(std::string& buffer)
{
    const auto end = buffer.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool v6Usable(std::string* reason)
{
    try {
        std::uint16_t port = 0;
        const int listener = listen(port, Family::V6);
        ::close(connect(port, Family::V6));
        ::close(listener);
        return true;
    } catch (const std::runtime_error& e) {
        if (reason)
            *reason = std::string("IPv6 loopback ::1 is not usable on this machine: ") + e.what();
        return false;
    }
}
} // namespace loopback
