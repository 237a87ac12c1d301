#pragma once

// The socket calls under LoopbackSocket.cpp on POSIX systems. SocketSystem_windows.h has the same names over
// Winsock; CMake picks one (LOOPBACK_SOCKET_SYSTEM).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback::sys
{
using Length = socklen_t;

inline constexpr int keepIdleOption = TCP_KEEPIDLE;
inline constexpr int keepIntervalOption = TCP_KEEPINTVL;

inline int handle(int fd)
{
    return fd;
}

inline int open(int domain)
{
    return ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

inline int acceptNonBlocking(int listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

inline void close(int fd)
{
    ::close(fd);
}

inline int lastError()
{
    return errno;
}

inline bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

inline std::string errorText(int error)
{
    return std::strerror(error);
}

inline void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline pollfd watch(int fd, bool read, bool write)
{
    return pollfd { fd, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0 };
}

inline int poll(pollfd* entries, std::size_t count, int timeoutMs)
{
    return ::poll(entries, nfds_t(count), timeoutMs);
}

// MSG_NOSIGNAL: a peer that reset the connection must fail the call, not end the test process with SIGPIPE.
inline long send(int fd, const char* data, std::size_t size)
{
    return long(::send(fd, data, size, MSG_NOSIGNAL));
}

inline long receive(int fd, char* data, std::size_t size)
{
    return long(::recv(fd, data, size, 0));
}

inline void shutdownSending(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

// OpenSSL writes to its sockets with write(), which has no MSG_NOSIGNAL.
inline void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
} // namespace loopback::sys
