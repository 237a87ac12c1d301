/*
 * Opens, connects and drives loopback sockets on top of the sys layer that the build selects. The
 * address helpers fill in nothing but loopback addresses, and every bind and connect here takes
 * its target from them. Failures to open, bind or connect throw, while send() and receive() return
 * negative codes, so that a caller can wait with waitReady() or waitReadable() and try again after
 * Again. Descriptors are plain ints owned by the caller, who ends them with close() or reset().
 */
#include "LoopbackSocket.h"

// The system's socket calls: SocketSystem_posix.h or SocketSystem_windows.h, as CMake chooses.
#include LOOPBACK_SOCKET_SYSTEM

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace loopback
{
namespace
{
    [[noreturn]] void fail(const std::string& what)
    {
        throw std::runtime_error(what);
    }

    // Room for either family. `size` is the length that bind and connect need for the family
    // stored, and getsockname both reads and rewrites it.
    struct Address {
        sockaddr_storage storage {};
        sys::Length size = 0;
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

    // A dotted IPv4 address inside 127.0.0.0/8.
    Address loopbackV4(const std::string& text, std::uint16_t port)
    {
        Address a = address(Family::V4, port);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
        if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1 || (ntohl(v4->sin_addr.s_addr) >> 24) != 127)
            fail("not a loopback address: " + text);
        return a;
    }

    int openSocket(Family family)
    {
        const int fd = sys::open(family == Family::V4 ? AF_INET : AF_INET6);
        if (fd < 0)
            fail("socket failed: " + sys::errorText(sys::lastError()));
        return fd;
    }

    template <typename T> void setOption(int fd, int level, int name, const T& value)
    {
        ::setsockopt(sys::handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
    }

    // -1 when the system will not tell. Zeroed first: Windows writes a true/false option as a single byte.
    int intOption(int fd, int level, int name)
    {
        int value = 0;
        sys::Length length = sizeof value;
        if (::getsockopt(sys::handle(fd), level, name, reinterpret_cast<char*>(&value), &length) != 0)
            return -1;
        return value;
    }

    // Connects `fd` (closed on failure) and makes it non-blocking.
    int connected(int fd, Address target, const std::string& what)
    {
        if (::connect(sys::handle(fd), target.get(), target.size) != 0) {
            // Read before the close, which may overwrite the system's last error.
            const int error = sys::lastError();
            sys::close(fd);
            fail("cannot connect to " + what + ": " + sys::errorText(error));
        }
        // Only after the connect: on a non-blocking socket it could return with the attempt still
        // under way, which the check above would take for a failure.
        sys::setNonBlocking(fd);
        return fd;
    }
} // namespace

int listen(std::uint16_t& port, Family family)
{
    const int fd = openSocket(family);
    Address a = address(family, 0);
    // Has to come before the bind, as the option cannot be changed on a bound socket.
    if (family == Family::V6)
        setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    // The bind asks for port 0, so the system picks a free one; getsockname then overwrites `a`
    // with the address really bound, from which the port is read.
    if (::bind(sys::handle(fd), a.get(), a.size) != 0 || ::listen(sys::handle(fd), 8) != 0
        || ::getsockname(sys::handle(fd), a.get(), &a.size) != 0) {
        sys::close(fd);
        fail(family == Family::V4 ? "cannot listen on 127.0.0.1" : "cannot listen on ::1");
    }
    port = ntohs(family == Family::V4 ? reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port);
    sys::setNonBlocking(fd);
    return fd;
}

int connect(std::uint16_t port, Family family)
{
    return connected(openSocket(family), address(family, port), "loopback port " + std::to_string(port));
}

int connectFrom(const std::string& source, const std::string& host, std::uint16_t port)
{
    // Both addresses are checked before the socket is opened, so a refused one throws with no
    // descriptor to close.
    const Address target = loopbackV4(host, port);
    Address from = loopbackV4(source, 0);
    const int fd = openSocket(Family::V4);
    if (::bind(sys::handle(fd), from.get(), from.size) != 0) {
        sys::close(fd);
        fail("cannot bind to " + source);
    }
    return connected(fd, target, host + ":" + std::to_string(port));
}

int accept(int listener)
{
    return sys::acceptNonBlocking(listener);
}

bool waitReady(int fd, Ready what, std::chrono::milliseconds timeout, const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (stop && stop->load())
            fail("server stopped");
        // Rounded down to whole milliseconds, so a remainder of 0.4 ms counts as time up. A
        // timeout of zero returns false without a poll.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return false;
        auto entry = sys::watch(fd, what == Ready::ToRead, what == Ready::ToWrite);
        // With 120 ms left the slices are about 50, 50 and 20 ms, so `stop` is looked at again at
        // least every 50 ms or so. A poll that ends with nothing, or is cut short by a signal,
        // goes round again with the time that remains.
        const int ready = sys::poll(&entry, 1, int(std::min<long long>(left, 50)));
        if (ready > 0)
            return true;
        if (ready < 0 && !sys::isTransient(sys::lastError()))
            fail("poll failed: " + sys::errorText(sys::lastError()));
    }
}

bool waitReadable(const int fds[2], const bool watch[2], bool ready[2], std::chrono::milliseconds timeout)
{
    // Only the watched sockets are handed to the system: Windows refuses an entry that asks for nothing.
    decltype(sys::watch(0, true, false)) entries[2];
    int side[2];
    std::size_t count = 0;
    for (int i = 0; i < 2; ++i) {
        ready[i] = false;
        if (watch[i] && fds[i] >= 0) {
            // Remembers which caller's index each packed entry stands for. With only fds[1]
            // watched, entries[0] holds it and side[0] is 1, so its result lands in ready[1].
            side[count] = i;
            entries[count++] = sys::watch(fds[i], true, false);
        }
    }
    if (count == 0) {
        // Nothing to watch still takes the full timeout, so a caller that loops on this does not
        // spin.
        std::this_thread::sleep_for(timeout);
        return false;
    }
    // A failed poll is reported like a timeout, with both `ready` flags false; unlike waitReady()
    // this does not throw.
    if (sys::poll(entries, count, int(timeout.count())) <= 0)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        ready[side[i]] = entries[i].revents != 0;
    return true;
}

long send(int fd, const char* data, std::size_t size)
{
    const long sent = sys::send(fd, data, size);
    return sent >= 0 ? sent : sys::isTransient(sys::lastError()) ? Again : Failed;
}

long receive(int fd, char* data, std::size_t size)
{
    const long got = sys::receive(fd, data, size);
    // A 0 passes through as the peer's end and must not be mistaken for Again, which is negative.
    return got >= 0 ? got : sys::isTransient(sys::lastError()) ? Again : Failed;
}

std::string lastErrorText()
{
    return sys::errorText(sys::lastError());
}

void shutdownSending(int fd)
{
    sys::shutdownSending(fd);
}

void close(int fd)
{
    if (fd >= 0)
        sys::close(fd);
}

void reset(int fd)
{
    if (fd < 0)
        return;
    // A zero linger time makes the close a reset on every system.
    linger abort {};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    // Must be set before the close, which is the call that acts on it.
    setOption(fd, SOL_SOCKET, SO_LINGER, abort);
    sys::close(fd);
}

void setReceiveBuffer(int fd, int bytes)
{
    setOption(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

void noDelay(int fd)
{
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

void ignoreBrokenPipe()
{
    sys::ignoreBrokenPipe();
}

KeepAlive keepAliveOf(int fd)
{
    return { intOption(fd, SOL_SOCKET, SO_KEEPALIVE), intOption(fd, IPPROTO_TCP, sys::keepIdleOption),
        intOption(fd, IPPROTO_TCP, sys::keepIntervalOption) };
}

std::optional<std::string> takeLine(std::string& buffer)
{
    const auto end = buffer.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    // "USER a\r\nPA" gives "USER a" and leaves "PA" for the next call. A bare "\r\n" gives an
    // empty string, which differs from the nullopt of an unfinished line.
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
        // No accept is needed: the kernel completes the handshake into the listener's queue.
        close(connect(port, Family::V6));
        close(listener);
        return true;
    } catch (const std::runtime_error& e) {
        if (reason)
            *reason = std::string("IPv6 loopback ::1 is not usable on this machine: ") + e.what();
        return false;
    }
}
} // namespace loopback
