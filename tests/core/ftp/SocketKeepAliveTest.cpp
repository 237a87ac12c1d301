// The control connection's keepalive: a silent control connection during a long transfer is probed after a minute.
#include "ftp/transport/SocketKeepAlive.h"
#include "LoopbackSocket.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace
{
TEST(SocketKeepAlive, setsProbeTimesOnTheSocket)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    const int fd = static_cast<int>(socket.native_handle());
    ASSERT_EQ(loopback::keepAliveOf(fd).on, 0);

    enableKeepAlive(socket);

    const loopback::KeepAlive set = loopback::keepAliveOf(fd);
    EXPECT_EQ(set.on, 1);
    EXPECT_EQ(set.idleSeconds, 60);
    EXPECT_EQ(set.intervalSeconds, 15);
}
} // namespace
