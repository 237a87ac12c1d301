/*
 * Runs asynchronous operations as blocking waits on one io_context. waitFor() loops over abort
 * check, idle handler, readiness and deadline, then runs at most one handler before it looks
 * again; awaitOp() builds on it and turns an operation's error into the matching exception. An
 * abort request therefore takes effect between handlers, in whichever wait is running or comes
 * next.
 */
#include "ftp/transport/FtpEventLoop.h"

#include "base/AppError.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpConnectionLostError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/transport/TlsStreamError.h"

#include <algorithm>
#include <asio/error.hpp>
#include <stdexcept>

void FtpTimeout::raise() const
{
    if (socketNumber != 0)
        throw FtpSocketError(socketNumber, QString::fromLatin1(socketText));
    throw FtpConnectionLostError(kind);
}

FtpDeadline FtpEventLoop::readDeadline() const
{
    if (m_readTimeoutMs <= 0)
        return std::nullopt;
    return FtpClock::now() + std::chrono::milliseconds(m_readTimeoutMs);
}

void FtpEventLoop::throwIfAborted()
{
    // The abort handler may itself wait on this loop; m_aborting lets those waits run instead of
    // aborting again.
    if (!m_abortRequested || m_aborting)
        return;
    m_aborting = true;
    try {
        if (m_onAbort)
            m_onAbort();
    } catch (...) {
        // The abort goes on whatever the goodbye to the server did.
    }
    m_aborting = false;
    // Requests made while this one was carried out are covered by it.
    m_abortRequested = false;
    throw FtpAbortedError();
}

void FtpEventLoop::waitFor(const std::function<bool()>& ready, FtpDeadline deadline, const FtpTimeout& timeout)
{
    while (true) {
        throwIfAborted();
        // Before the readiness check: operations that complete at once must not starve the idle handler either.
        const auto now = FtpClock::now();
        if (now >= m_nextIdle) {
            if (m_onIdle)
                m_onIdle();
            // Counted from the handler's end, so a slow one is not due again at once.
            m_nextIdle = FtpClock::now() + IdleInterval;
            continue;
        }
        if (ready())
            return;
        // An io_context that ran out of work stays stopped and would run nothing until restarted.
        m_io.restart();
        if (deadline && now >= *deadline) {
            // What is already there still counts.
            m_io.poll();
            if (ready())
                return;
            timeout.raise();
        }
        const auto sliceEnd = deadline ? std::min(*deadline, m_nextIdle) : m_nextIdle;
        // Zero handlers run can also mean that the slice ended; only a stopped context has no work
        // left.
        if (m_io.run_one_until(sliceEnd) == 0 && m_io.stopped())
            throw std::logic_error("FtpClient waits for an operation that was never started");
    }
}

std::size_t FtpEventLoop::awaitOp(PendingOp& op, FtpDeadline deadline, const FtpTimeout& timeout)
{
    waitFor([&op] { return op.done; }, deadline, timeout);
    // Reset before any throw below, so the op can be started again even after a failure.
    const PendingOp finished = op;
    op = {};
    if (finished.error == asio::error::eof)
        throw FtpConnectionLostError(FtpConnectionLostError::Kind::Closed);
    if (isTlsFailure(finished.error))
        throw FtpTlsError(FtpTlsError::Kind::Broken, QString::fromStdString(finished.error.message()));
    if (finished.error)
        throw FtpSocketError(finished.error);
    return finished.bytes;
}

void FtpEventLoop::poll()
{
    m_io.restart();
    m_io.poll();
}

void FtpEventLoop::drain() noexcept
{
    m_io.restart();
    // Handlers may queue further ones, so it polls until a pass runs none; it does not wait for
    // operations still pending.
    while (m_io.poll() > 0) { }
}
