/*
 * Makes asio's asynchronous operations blocking for the caller. waitFor() runs completions one by
 * one on the calling thread until a condition holds or the deadline passes; awaitOp() waits that
 * way for one operation and turns its result into a byte count or a typed exception.
 */
#include "ftp/FtpEventLoop.h"

#include "base/AppError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <stdexcept>

void FtpTimeout::raise() const
{
    if (socketNumber != 0)
        throw FtpSocketError(socketNumber, QString::fromLatin1(text));
    throw AppError(QString::fromLatin1(text));
}

void FtpEventLoop::waitFor(const std::function<bool()>& ready, FtpDeadline deadline, const FtpTimeout& timeout)
{
    // A context that ran out of work stays stopped and would run nothing more without this.
    m_io.restart();
    while (!ready()) {
        const std::size_t ran = deadline ? m_io.run_one_until(*deadline) : m_io.run_one();
        if (ran > 0 || ready())
            continue;
        // Nothing ran: a stopped context had no work left to wait for, otherwise the deadline
        // passed.
        if (m_io.stopped())
            throw std::logic_error("FtpClient waits for an operation that was never started");
        timeout.raise();
    }
}

std::size_t FtpEventLoop::awaitOp(PendingOp& op, FtpDeadline deadline, const FtpTimeout& timeout)
{
    waitFor([&op] { return op.done; }, deadline, timeout);
    const PendingOp finished = op;
    // Cleared before the checks throw, so the operation can be started again after a failure.
    op = {};
    if (finished.error == asio::error::eof)
        throw AppError(QStringLiteral("Connection Closed Gracefully."));
    if (isTlsFailure(finished.error))
        throw FtpTlsError(FtpTlsError::Kind::Broken, QString::fromStdString(finished.error.message()));
    if (finished.error)
        throw FtpSocketError(finished.error);
    return finished.bytes;
}

bool FtpEventLoop::isTlsFailure(const std::error_code& error)
{
    return error.category() == asio::error::get_ssl_category()
        || error.category() == asio::ssl::error::get_stream_category();
}

void FtpEventLoop::poll()
{
    m_io.restart();
    m_io.poll();
}

void FtpEventLoop::drain() noexcept
{
    m_io.restart();
    // Repeats because a completion may queue another; poll() itself does not wait.
    while (m_io.poll() > 0) { }
}
