#include "ftp/SocketErrorNumber.h"

// Asio reports Windows Sockets failures with their own numbers.
int windowsSocketNumber(int systemNumber)
{
    return systemNumber >= 10000 && systemNumber < 12000 ? systemNumber : 0;
}
