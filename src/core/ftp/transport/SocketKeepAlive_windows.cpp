#include "ftp/transport/SocketKeepAlive.h"

// winsock2.h must come first: mstcpip.h builds on its types.
#include <winsock2.h>

#include <mstcpip.h>

void enableKeepAlive(asio::ip::tcp::socket& socket) noexcept
{
    // SIO_KEEPALIVE_VALS turns keepalive on and sets both times (in milliseconds) on every Windows version; the
    // TCP_KEEPIDLE/TCP_KEEPINTVL options exist only from Windows 10 1709.
    tcp_keepalive values {};
    values.onoff = 1;
    values.keepalivetime = ULONG(KeepAliveIdleSeconds) * 1000;
    values.keepaliveinterval = ULONG(KeepAliveIntervalSeconds) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(
        socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}
