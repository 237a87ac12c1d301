#pragma once

#include <cstddef>
#include <system_error>

class FtpStream;

// Sending file bytes to a socket without copying them through the program; one implementation per platform
// (ZeroCopySend_linux.cpp: sendfile(2); ZeroCopySend_none.cpp: never available).
struct ZeroCopyResult {
    enum Kind {
        Sent, // `bytes` went out
        Full, // the socket takes nothing now: wait until it is writable
        EndOfFile,
        Refused, // the system cannot do it for this file or socket: read and write instead
        Failed, // `error` says why
    };
    Kind kind;
    std::size_t bytes = 0;
    std::error_code error;
};

bool zeroCopyAvailable();

// Sends up to `max` bytes from the current position of the file descriptor `file` to the data connection, without
// waiting; the socket must be in non-blocking mode.
ZeroCopyResult zeroCopySend(FtpStream& data, int file, std::size_t max);
