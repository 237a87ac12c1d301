/*
 * Wraps the Linux socket calls for IPv4 and hands out plain descriptors, which the caller closes.
 * Failures come back as -1 with the reason left in errno, where retry() and lastError() look for
 * it, so these two must be called before anything else can change it.
 */
#include "TestSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Takes numeric addresses: inet_pton refuses a host name such as "localhost", and the result is
// false.
bool loopback(const char* address, std::uint16_t port, sockaddr_in& a)
{
    a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return ::inet_pton(AF_INET, address, &a.sin_addr) == 1;
}
} // namespace

namespace TestSocket
{
int listenLoopback(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a {};
    loopback("127.0.0.1", port, a);
    socklen_t size = sizeof a;
    // getsockname overwrites the address with the bound one, so a request for port 0 ends with the
    // real port in `a`.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int acceptOne(int listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

int connectLoopback(const char* source, const std::string& host, std::uint16_t port)
{
    sockaddr_in from {};
    sockaddr_in to {};
    if (!loopback(source, 0, from) || !loopback(host.c_str(), port, to))
        return -1;
    // Left blocking until connected: a non-blocking connect would return at once with EINPROGRESS
    // and be taken for a failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding before connecting fixes the source address that the server sees.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void close(int socket)
{
    ::close(socket);
}

int wait(int socket, Ready what, int timeoutMs)
{
    pollfd p { socket, short(what == Ready::Read ? POLLIN : POLLOUT), 0 };
    // An error or hang-up also counts as ready; the send or receive that follows then reports it.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

long long send(int socket, const char* bytes, std::size_t size)
{
    // Without the flag, a connection closed by the peer would raise SIGPIPE and end the process
    // instead of returning -1.
    return ::send(socket, bytes, size, MSG_NOSIGNAL);
}

long long receive(int socket, char* bytes, std::size_t size)
{
    return ::recv(socket, bytes, size, 0);
}

bool retry()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

std::string lastError()
{
    return std::strerror(errno);
}

void setReceiveBuffer(int socket, int bytes)
{
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}
} // namespace TestSocket
