// The control connection's keepalive: a silent control connection during a long transfer is probed after a minute.
#include "ftp/SocketKeepAlive.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{
int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

TEST(SocketKeepAlive, setsProbeTimesOnTheSocket)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    const int fd = socket.native_handle();
    ASSERT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);

    enableKeepAlive(socket);

    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
}
} // namespace
