/*
 * Turns keepalive on and sets its two times by three independent calls; no result is looked at, so
 * a refused option stops neither the others nor the connection.
 */
#include "ftp/transport/SocketKeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

void enableKeepAlive(asio::ip::tcp::socket& socket) noexcept
{
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle = KeepAliveIdleSeconds;
    const int interval = KeepAliveIntervalSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}
