#pragma once

#include "ftp/FtpEventLoop.h"

#include <QtGlobal>
#include <cstddef>

class FtpStream;
class LocalSourceFile;

// Sends one local file over a data connection in steps: each step starts one asynchronous operation, and its
// completion carries the bytes that went out (0: the connection was full, take the next step once it drains). No step
// runs past the end of a block of the file, whichever way it goes, so progress can follow the same blocks.
// A plain connection gets the bytes straight from the file (zero copy, where the platform has it); otherwise, and
// for a connection that must see every byte (encryption), blocks are read and written through the stream. The way
// is chosen once per transfer; a system that refuses zero copy at the first step gets read and write instead.
class FileSender
{
public:
    enum class Method { ZeroCopy, ReadWrite };

    // `block` (BlockSize bytes) belongs to the caller, so that a write still pending when the sender is gone
    // never points into freed memory.
    FileSender(LocalSourceFile& source, FtpStream& data, char* block, std::size_t blockSize);

    // Starts the next step on `op`; false at the end of the file, with nothing started.
    bool startStep(PendingOp& op);
    // Takes the result of the step `op` completed.
    void stepDone(std::size_t bytes);
    Method method() const { return m_method; }

    // For tests: false makes every transfer read and write.
    static void setZeroCopyAllowed(bool allowed);
    // For tests: the way the last transfer that took a step went.
    static Method lastMethod();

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
