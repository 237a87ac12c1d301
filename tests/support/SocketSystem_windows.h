#pragma once

// The socket calls under LoopbackSocket.cpp on Windows (Winsock). SocketSystem_posix.h has the same names; CMake
// picks one (LOOPBACK_SOCKET_SYSTEM). The fixtures hold sockets as int, as OpenSSL's SSL_set_fd takes them: a
// Winsock handle is a small number, and INVALID_SOCKET turns into -1.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
// After winsock2.h, whose types it needs.
#include <ws2tcpip.h>

#include <string>

namespace loopback::sys
{
using Length = int;

// Windows 10 1709 names them so; MinGW's headers do not yet.
inline constexpr int keepIdleOption = 3; // TCP_KEEPALIVE, in seconds
inline constexpr int keepIntervalOption = 17; // TCP_KEEPINTVL

inline SOCKET handle(int fd)
{
    return SOCKET(fd);
}

// Winsock is started once for the process, before its first socket; it stays up until the process ends.
inline void startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

inline int fromHandle(SOCKET s)
{
    return s == INVALID_SOCKET ? -1 : int(s);
}

// Not inherited: a program a test starts must not hold the test server's connections open.
inline int open(int domain)
{
    startWinsock();
    return fromHandle(::WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

inline void setNonBlocking(int fd)
{
    u_long on = 1;
    ::ioctlsocket(handle(fd), FIONBIO, &on);
}

inline int acceptNonBlocking(int listener)
{
    const SOCKET s = ::accept(handle(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return -1;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setNonBlocking(int(s));
    return int(s);
}

inline void close(int fd)
{
    ::closesocket(handle(fd));
}

inline int lastError()
{
    return ::WSAGetLastError();
}

inline bool isTransient(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

inline std::string errorText(int error)
{
    return "Winsock error " + std::to_string(error);
}

inline WSAPOLLFD watch(int fd, bool read, bool write)
{
    return WSAPOLLFD { handle(fd), short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0 };
}

inline int poll(WSAPOLLFD* entries, std::size_t count, int timeoutMs)
{
    return ::WSAPoll(entries, ULONG(count), timeoutMs);
}

// Windows raises no signal for a connection the peer has reset.
inline long send(int fd, const char* data, std::size_t size)
{
    return ::send(handle(fd), data, int(size), 0);
}

inline long receive(int fd, char* data, std::size_t size)
{
    return ::recv(handle(fd), data, int(size), 0);
}

inline void shutdownSending(int fd)
{
    ::shutdown(handle(fd), SD_SEND);
}

inline void ignoreBrokenPipe() { }
} // namespace loopback::sys
