#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Sockets of the in-process test servers. They only ever bind or connect to the loopback interface (127.0.0.1, or
// ::1 where asked), so no test reaches another host whatever a peer names. Descriptors are close-on-exec and
// non-blocking; failures throw std::runtime_error.
namespace loopback
{
enum class Family { V4, V6 };

// A listener on a free port of 127.0.0.1 (or ::1); `port` receives the port.
int listen(std::uint16_t& port, Family family = Family::V4);
// A connection to 127.0.0.1:port (or [::1]:port), established when this returns.
int connect(std::uint16_t port, Family family = Family::V4);
// Waits in short slices until `fd` is ready for `events`, so that a stop request is seen quickly (it throws then).
// False when the time is up.
bool waitReady(int fd, short events, std::chrono::milliseconds timeout, const std::atomic<bool>* stop);
// Closes with a reset instead of an orderly end, as a broken link or a crashed peer leaves a connection.
void reset(int fd);
// Takes the first whole line out of `buffer` and returns it without its line end ("\r\n" or "\n"); none while no
// line end has arrived.
std::optional<std::string> takeLine(std::string& buffer);
// Whether ::1 can be listened on and connected to here; otherwise `reason` says why (a container without IPv6).
bool v6Usable(std::string* reason = nullptr);
} // namespace loopback
