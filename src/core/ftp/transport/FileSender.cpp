/*
 * Moves a file to the data connection one step at a time, by zero copy or through the caller's
 * block. The caller alternates startStep() and stepDone(): the first starts an operation on the
 * PendingOp, the second adds its byte count to the counters from which the next step works out
 * where to go on. Both ways read at the source's current position, which lets one take over from
 * the other before any byte has gone out.
 */
#include "ftp/transport/FileSender.h"

#include "ftp/transport/FtpStream.h"
#include "ftp/transport/LocalSourceFile.h"
#include "ftp/transport/ZeroCopySend.h"

#include <asio/buffer.hpp>

FileSender::FileSender(
    LocalSourceFile& source, FtpStream& data, char* block, std::size_t blockSize, bool zeroCopyAllowed)
    : m_source(source)
    , m_data(data)
    , m_block(block)
    , m_blockSize(blockSize)
    , m_method(
          zeroCopyAllowed && zeroCopyAvailable() && data.takesFileDescriptor() ? Method::ZeroCopy : Method::ReadWrite)
{
    if (m_method == Method::ZeroCopy) {
        // The system call must not block: between calls the client waits in its event loop for room.
        std::error_code error;
        m_data.socket().non_blocking(true, error);
        if (error)
            m_method = Method::ReadWrite;
    }
}

bool FileSender::startStep(PendingOp& op)
{
    return m_method == Method::ZeroCopy ? startZeroCopyStep(op) : startReadWriteStep(op);
}

void FileSender::stepDone(std::size_t bytes)
{
    if (bytes > 0)
        m_anySent = true;
    m_sent += bytes;
    if (m_method == Method::ReadWrite)
        m_blockSent += bytes;
}

bool FileSender::startZeroCopyStep(PendingOp& op)
{
    // Asks for no more than the rest of the current block: with blocks of 1000 bytes and 2300
    // sent, that is 700.
    const ZeroCopyResult result = zeroCopySend(m_data, m_source.handle(), m_blockSize - m_sent % m_blockSize);
    switch (result.kind) {
    case ZeroCopyResult::Sent:
        op.complete({}, result.bytes);
        return true;
    case ZeroCopyResult::Full:
        m_data.asyncWaitWritable(op.completion());
        return true;
    case ZeroCopyResult::EndOfFile:
        return false;
    case ZeroCopyResult::Refused:
        if (!m_anySent) {
            // Nothing has moved the file's position yet: reading carries on where zero copy would have begun.
            m_method = Method::ReadWrite;
            return startStep(op);
        }
        // Bytes have already gone out, so the way is no longer changed; the refusal reaches the
        // waiting caller as the operation's error.
        op.complete(std::make_error_code(std::errc::operation_not_supported));
        return true;
    case ZeroCopyResult::Failed:
        op.complete(result.error);
        return true;
    }
    return false;
}

bool FileSender::startReadWriteStep(PendingOp& op)
{
    // Refills only once the whole block is out, since a write may take part of it: after 400 of
    // 1000 bytes, the next step offers the other 600.
    if (m_blockSent == m_blockFilled) {
        m_blockFilled = std::size_t(m_source.read(m_block, qint64(m_blockSize)));
        m_blockSent = 0;
        if (m_blockFilled == 0)
            return false;
    }
    m_data.asyncWriteSome(asio::buffer(m_block + m_blockSent, m_blockFilled - m_blockSent), op.completion());
    return true;
}
