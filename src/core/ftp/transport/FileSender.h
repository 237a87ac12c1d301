#pragma once

#include "ftp/FtpClientOptions.h"
#include "ftp/transport/FtpEventLoop.h"

#include <QtGlobal>
#include <cstddef>

class FtpStream;
class LocalSourceFile;

// Sends one local file over a data connection in steps: each step starts one asynchronous operation, and its
// completion carries the bytes that went out (0: the connection was full, take the next step once it drains). No step
// runs past the end of a block of the file, whichever way it goes, so progress can follow the same blocks.
// A plain connection gets the bytes straight from the file (zero copy, where the platform has it); otherwise, and
// for a connection that must see every byte (encryption), blocks are read and written through the stream. The way
// is chosen once per transfer; a system that refuses zero copy at the first step gets read and write instead, and so
// does every transfer when zero copy is not allowed.
class FileSender
{
public:
    using Method = FtpSendMethod;

    // `block` (BlockSize bytes) belongs to the caller, so that a write still pending when the sender is gone
    // never points into freed memory.
    FileSender(LocalSourceFile& source, FtpStream& data, char* block, std::size_t blockSize, bool zeroCopyAllowed);

    // Starts the next step on `op`; false at the end of the file, with nothing started.
    bool startStep(PendingOp& op);
    // Takes the result of the step `op` completed.
    void stepDone(std::size_t bytes);
    // The way the file goes now; it may turn from zero copy to read and write at the first step.
    Method method() const { return m_method; }

private:
    bool startZeroCopyStep(PendingOp& op);
    bool startReadWriteStep(PendingOp& op);

    LocalSourceFile& m_source;
    FtpStream& m_data;
    char* m_block;
    std::size_t m_blockSize;
    std::size_t m_blockFilled = 0;
    std::size_t m_blockSent = 0;
    // Bytes of the file sent so far, for the block the next zero-copy step may finish at most.
    std::size_t m_sent = 0;
    Method m_method;
    bool m_anySent = false;
};
