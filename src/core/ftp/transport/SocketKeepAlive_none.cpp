#include "ftp/transport/SocketKeepAlive.h"

#include <asio/socket_base.hpp>

void enableKeepAlive(asio::ip::tcp::socket& socket) noexcept
{
    // Probes at the system's own times, which are usually hours: better than none.
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
}
