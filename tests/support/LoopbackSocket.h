#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Sockets of the in-process test servers. They only ever bind or connect to the loopback interface (127.0.0.1, or
// ::1 where asked), so no test reaches another host whatever a peer names. Descriptors are close-on-exec and
// non-blocking; failures throw std::runtime_error. The same calls on POSIX and on Windows (SocketSystem_*.h), so
// the fixtures hold no system socket calls of their own.
namespace loopback
{
enum class Family { V4, V6 };
enum class Ready { ToRead, ToWrite };

// A listener on a free port of 127.0.0.1 (or ::1); `port` receives the port.
int listen(std::uint16_t& port, Family family = Family::V4);
// A connection to 127.0.0.1:port (or [::1]:port), established when this returns.
int connect(std::uint16_t port, Family family = Family::V4);
// A connection from the loopback address `source` (port chosen by the system) to the loopback address `host`.
int connectFrom(const std::string& source, const std::string& host, std::uint16_t port);
// The next connection waiting on `listener`, non-blocking; -1 when there is none.
int accept(int listener);
// Waits in short slices until `fd` is ready, so that a stop request is seen quickly (it throws then). False when
// the time is up.
bool waitReady(int fd, Ready what, std::chrono::milliseconds timeout, const std::atomic<bool>* stop);
// Waits up to `timeout` until one of the watched sockets has something to read, or its end; `ready` says which.
// False when none has.
bool waitReadable(const int fds[2], const bool watch[2], bool ready[2], std::chrono::milliseconds timeout);

// Results of send() and receive() that are no byte count.
inline constexpr long Again = -1; // nothing could move now (the socket would block, or a signal came)
inline constexpr long Failed = -2; // a failure, which lastErrorText() describes
// Bytes sent, or Again, or Failed.
long send(int fd, const char* data, std::size_t size);
// Bytes received, 0 at the peer's orderly end, or Again, or Failed.
long receive(int fd, char* data, std::size_t size);
std::string lastErrorText();
// The orderly end of what this side sends.
void shutdownSending(int fd);
void close(int fd);
// Closes with a reset instead of an orderly end, as a broken link or a crashed peer leaves a connection.
void reset(int fd);

void setReceiveBuffer(int fd, int bytes);
// Small writes go out at once instead of waiting for the peer's acknowledgement of the last one (Nagle), as a relay
// that times its writes needs: a held line would wait for a delayed acknowledgement.
void noDelay(int fd);
// OpenSSL writes to its sockets without the flags of send(): a reset connection must fail its call, not end the
// test process.
void ignoreBrokenPipe();

// The keepalive options of a TCP socket; -1 for one the system would not tell.
struct KeepAlive {
    int on = -1;
    int idleSeconds = -1;
    int intervalSeconds = -1;
};
KeepAlive keepAliveOf(int fd);

// Takes the first whole line out of `buffer` and returns it without its line end ("\r\n" or "\n"); none while no
// line end has arrived.
std::optional<std::string> takeLine(std::string& buffer);
// Whether ::1 can be listened on and connected to here; otherwise `reason` says why (a container without IPv6).
bool v6Usable(std::string* reason = nullptr);
} // namespace loopback
