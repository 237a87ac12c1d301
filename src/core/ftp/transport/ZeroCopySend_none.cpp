/*
 * Refuses every zero-copy send without touching the socket or the file.
 */
#include "ftp/transport/ZeroCopySend.h"

bool zeroCopyAvailable()
{
    return false;
}

ZeroCopyResult zeroCopySend(FtpStream&, int, std::size_t)
{
    return { ZeroCopyResult::Refused, 0, {} };
}
