/*
 * Moves bytes over one TCP connection, either directly on the socket or through a TLS layer set
 * over the same socket, with m_tlsOn choosing the path at each read and write. beginTls has to
 * come before asyncHandshake and asyncShutdownTls, which use the layer without checking for it.
 * Results arrive in the caller's handler as an error code and a byte count, which is 0 for steps
 * that move no caller data.
 */
#include "ftp/FtpStream.h"

#include <asio/error.hpp>

namespace
{
// A reset of an encrypted connection is a break of TLS like a bad record: the peer cut the session short.
FtpStream::Handler resetAsTruncation(FtpStream::Handler handler)
{
    return [handler = std::move(handler)](const std::error_code& error, std::size_t bytes) {
        if (error == asio::error::connection_reset || error == asio::error::broken_pipe)
            handler(asio::ssl::error::stream_truncated, bytes);
        else
            handler(error, bytes);
    };
}
} // namespace

FtpStream::~FtpStream()
{
    close();
}

void FtpStream::beginTls(asio::ssl::context& context)
{
    // The layer holds only a reference to m_socket, so options, waiting and closing still go
    // straight to the socket.
    m_tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(m_socket, context);
    m_tlsOn = true;
}

SSL* FtpStream::tlsHandle()
{
    return m_tlsOn ? m_tls->native_handle() : nullptr;
}

void FtpStream::asyncHandshake(Handler handler)
{
    m_tls->async_handshake(asio::ssl::stream_base::client,
        [handler = resetAsTruncation(std::move(handler))](const std::error_code& error) { handler(error, 0); });
}

void FtpStream::asyncShutdownTls(Handler handler)
{
    // Unlike the handshake, reads and writes, the closing exchange hands a reset on under its own
    // code.
    m_tls->async_shutdown([handler = std::move(handler)](const std::error_code& error) { handler(error, 0); });
}

void FtpStream::asyncReadSome(asio::mutable_buffer buffer, Handler handler)
{
    if (m_tlsOn)
        m_tls->async_read_some(buffer, resetAsTruncation(std::move(handler)));
    else
        m_socket.async_read_some(buffer, std::move(handler));
}

void FtpStream::asyncWriteSome(asio::const_buffer buffer, Handler handler)
{
    if (m_tlsOn)
        m_tls->async_write_some(buffer, resetAsTruncation(std::move(handler)));
    else
        m_socket.async_write_some(buffer, std::move(handler));
}

void FtpStream::asyncWaitWritable(Handler handler)
{
    m_socket.async_wait(asio::socket_base::wait_write,
        [handler = std::move(handler)](const std::error_code& error) { handler(error, 0); });
}

void FtpStream::shutdownSend() noexcept
{
    std::error_code ignored;
    // Closes only the sending half, so the peer's remaining data can still be read. No TLS closing
    // message is sent from here.
    m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void FtpStream::close() noexcept
{
    // Only the flag drops; the TLS object stays, because an operation still pending on it
    // completes later and would otherwise reach freed memory.
    m_tlsOn = false;
    std::error_code ignored;
    if (m_socket.is_open())
        m_socket.close(ignored);
}

void FtpStream::abort() noexcept
{
    std::error_code ignored;
    // Lingering for zero seconds makes the close drop unsent data and reset the connection instead
    // of ending it in order.
    if (m_socket.is_open())
        m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
}
