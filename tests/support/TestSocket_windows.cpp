/*
 * Gives the tests plain TCP sockets on IPv4 over Winsock, passed around as int. Listening and
 * connecting start Winsock, build the addresses with loopback() and hand the socket out through
 * nonBlocking(), as accepting does. From then on accept, send and receive return at once: a caller
 * that gets a negative result asks retry() whether to go on, and wait() blocks until the socket is
 * ready.
 */
#include "TestSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Winsock's sockets are handles of the kernel; their values stay far below INT_MAX, so they pass as an int here.
namespace
{
SOCKET handle(int socket)
{
    return static_cast<SOCKET>(socket);
}

void startWinsock()
{
    // A function's static is initialised once, even with several threads calling, so WSAStartup
    // runs a single time however many sockets are made.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

bool loopback(const char* address, std::uint16_t port, sockaddr_in& a)
{
    a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return ::inet_pton(AF_INET, address, &a.sin_addr) == 1;
}

int nonBlocking(SOCKET s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<int>(s);
}
} // namespace

namespace TestSocket
{
int listenLoopback(std::uint16_t& port)
{
    startWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    // Without it a second listener could take the same port while this one holds it.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in a {};
    loopback("127.0.0.1", port, a);
    int size = sizeof a;
    // With port 0 bind picks a free port, and getsockname then writes the real one into `a`, from
    // where it goes back to the caller.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::closesocket(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return nonBlocking(s);
}

int acceptOne(int listener)
{
    const SOCKET s = ::accept(handle(listener), nullptr, nullptr);
    // The listener is non-blocking, so -1 also means that no client is waiting yet; retry() tells
    // this from a real failure.
    return s == INVALID_SOCKET ? -1 : nonBlocking(s);
}

int connectLoopback(const char* source, const std::string& host, std::uint16_t port)
{
    startWinsock();
    sockaddr_in from {};
    sockaddr_in to {};
    // Port 0 for the source leaves the local port to the system and fixes the address alone.
    if (!loopback(source, 0, from) || !loopback(host.c_str(), port, to))
        return -1;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    // The source address must be bound before connecting. The socket still blocks here, so connect
    // returns with the connection made or refused, and callers never see one in progress.
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::closesocket(s);
        return -1;
    }
    return nonBlocking(s);
}

void close(int socket)
{
    ::closesocket(handle(socket));
}

int wait(int socket, Ready what, int timeoutMs)
{
    WSAPOLLFD p {};
    p.fd = handle(socket);
    p.events = what == Ready::Read ? POLLRDNORM : POLLWRNORM;
    const int ready = ::WSAPoll(&p, 1, timeoutMs);
    if (ready < 0)
        return -1;
    // 1 means ready, which includes an error or hang-up on the socket; 0 means the time ran out.
    return ready > 0 ? 1 : 0;
}

long long send(int socket, const char* bytes, std::size_t size)
{
    return ::send(handle(socket), bytes, int(size), 0);
}

long long receive(int socket, char* bytes, std::size_t size)
{
    return ::recv(handle(socket), bytes, int(size), 0);
}

bool retry()
{
    // Winsock keeps one error per thread and a later call may replace it, so ask right after the
    // call that failed.
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

std::string lastError()
{
    return "Winsock error " + std::to_string(::WSAGetLastError());
}

void setReceiveBuffer(int socket, int bytes)
{
    ::setsockopt(handle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}
} // namespace TestSocket
