#include "ftp/errors/SocketErrorNumber.h"

#include <windows.h>

// Asio reports Windows Sockets failures with their own numbers. A write to a connection the peer has dropped is a
// reset there; Asio's broken pipe (a Windows error, not a socket one) reads the same, as it does on Linux.
int windowsSocketNumber(int systemNumber)
{
    if (systemNumber == ERROR_BROKEN_PIPE)
        return 10054;
    return systemNumber >= 10000 && systemNumber < 12000 ? systemNumber : 0;
}
