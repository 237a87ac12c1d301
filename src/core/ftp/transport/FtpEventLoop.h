#pragma once

#include "ftp/errors/FtpConnectionLostError.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <type_traits>

using FtpClock = std::chrono::steady_clock;
// When a wait gives up; none: it waits as long as it takes.
using FtpDeadline = std::optional<FtpClock::time_point>;

// State of one asynchronous operation. Its completion handler only ever writes here, so a pending operation never
// refers to a stack frame, and closing a socket under it leaves nothing dangling.
struct PendingOp {
    bool active = false;
    bool done = false;
    std::error_code error;
    std::size_t bytes = 0;

    void start() { *this = PendingOp { true, false, {}, 0 }; }
    void complete(const std::error_code& e, std::size_t n = 0) { *this = PendingOp { false, true, e, n }; }
    // A handler for any Asio operation: a byte count among its results is kept, anything else ignored.
    auto completion()
    {
        return [this](const std::error_code& e, const auto&... results) {
            std::size_t n = 0;
            ((n = bytesOf(results)), ...);
            complete(e, n);
        };
    }

private:
    template <class T> static std::size_t bytesOf(const T& result)
    {
        if constexpr (std::is_integral_v<T>)
            return std::size_t(result);
        else
            return 0;
    }
};

// What a wait throws when its deadline passes: FtpSocketError(socketNumber, socketText) when a number is given,
// else FtpConnectionLostError(kind).
struct FtpTimeout {
    FtpConnectionLostError::Kind kind = FtpConnectionLostError::Kind::ReadTimeout;
    int socketNumber = 0;
    const char* socketText = "";
    [[noreturn]] void raise() const;
};

// The ways a wait of the client gives up.
namespace FtpTimeouts
{
inline constexpr FtpTimeout read { FtpConnectionLostError::Kind::ReadTimeout };
inline constexpr FtpTimeout write { FtpConnectionLostError::Kind::WriteTimeout };
inline constexpr FtpTimeout connect { FtpConnectionLostError::Kind::ReadTimeout, 10060, "Connection timed out." };
inline constexpr FtpTimeout accept { FtpConnectionLostError::Kind::AcceptTimeout };
// For waits that have no deadline.
inline constexpr FtpTimeout none {};
} // namespace FtpTimeouts

// The event loop of one client and the one way it waits. Every wait runs the loop in slices and calls the idle
// handler at least every IdleInterval between them, with no handler of the loop running; an abort requested by then
// ends the wait.
class FtpEventLoop
{
public:
    static constexpr std::chrono::milliseconds IdleInterval { 25 };

    asio::io_context& context() { return m_io; }

    void setOnIdle(std::function<void()> handler) { m_onIdle = std::move(handler); }
    // What an abort does before the wait throws FtpAbortedError: drop the connections, tell the server. It may wait
    // itself; those waits go on without a further abort.
    void setOnAbort(std::function<void()> handler) { m_onAbort = std::move(handler); }
    void requestAbort() { m_abortRequested = true; }
    void clearAbort() { m_abortRequested = false; }
    // Milliseconds a step may wait without the peer moving; 0 or less: no limit.
    void setReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds; }
    // When a step that starts now gives up.
    FtpDeadline readDeadline() const;
    // Carries out a requested abort (see setOnAbort) and throws FtpAbortedError; nothing when none is requested.
    void throwIfAborted();

    // Runs the loop until `ready` holds; throws `timeout` when the deadline comes first.
    void waitFor(const std::function<bool()>& ready, FtpDeadline deadline, const FtpTimeout& timeout);
    // Waits for `op`, clears it and returns its byte count; its failure is thrown (the end of the stream as
    // "Connection Closed Gracefully.", a failure of TLS as FtpTlsError Broken, anything else as FtpSocketError).
    std::size_t awaitOp(PendingOp& op, FtpDeadline deadline, const FtpTimeout& timeout);
    // Runs the handlers that are ready now, without waiting.
    void poll();
    // Runs what closed sockets left: their cancelled operations complete now, not into a later wait.
    void drain() noexcept;

private:
    asio::io_context m_io;
    std::function<void()> m_onIdle;
    std::function<void()> m_onAbort;
    // Kept across waits, so that a run of short waits still makes room for the idle handler.
    FtpClock::time_point m_nextIdle {};
    int m_readTimeoutMs = 0;
    bool m_abortRequested = false;
    bool m_aborting = false;
};
