#include "ftp/FtpStream.h"

void FtpStream::asyncReadSome(asio::mutable_buffer buffer, Handler handler)
{
    m_socket.async_read_some(buffer, std::move(handler));
}

void FtpStream::asyncWriteSome(asio::const_buffer buffer, Handler handler)
{
    m_socket.async_write_some(buffer, std::move(handler));
}

void FtpStream::shutdownSend() noexcept
{
    std::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void FtpStream::close() noexcept
{
    std::error_code ignored;
    if (m_socket.is_open())
        m_socket.close(ignored);
}
