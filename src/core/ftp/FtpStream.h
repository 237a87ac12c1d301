#pragma once

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <system_error>

// One TCP connection of a session, control or data. The protocol reads and writes only through here, so that an
// encrypting layer can sit between it and the socket: after "AUTH TLS" is answered with 234 on the control
// connection, after the 1xx answer on a data connection, and a closing exchange before the final reply.
class FtpStream
{
public:
    using Handler = std::function<void(const std::error_code&, std::size_t)>;

    explicit FtpStream(asio::io_context& io)
        : m_socket(io)
    {
    }

    // The TCP socket below, for connecting, accepting and addresses.
    asio::ip::tcp::socket& socket() { return m_socket; }
    bool isOpen() const { return m_socket.is_open(); }

    void asyncReadSome(asio::mutable_buffer buffer, Handler handler);
    void asyncWriteSome(asio::const_buffer buffer, Handler handler);

    // Tells the peer no more data follows; failures are of no interest, the peer's reply tells.
    void shutdownSend() noexcept;
    void close() noexcept;

private:
    asio::ip::tcp::socket m_socket;
};
