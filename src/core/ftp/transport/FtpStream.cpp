#include "ftp/transport/FtpStream.h"

#include "ftp/transport/TlsStreamError.h"

#include <asio/error.hpp>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace
{
// A reset of an encrypted connection is a break of TLS like a bad record: the peer cut the session short.
FtpStream::Handler resetAsTruncation(FtpStream::Handler handler)
{
    return [handler = std::move(handler)](const std::error_code& error, std::size_t bytes) {
        if (error == asio::error::connection_reset || error == asio::error::broken_pipe)
            handler(TlsStreamError::Truncated, bytes);
        else
            handler(error, bytes);
    };
}
} // namespace

FtpStream::~FtpStream()
{
    close();
}

void FtpStream::beginTls(SSL_CTX* context)
{
    m_link.reset();
    m_ssl.reset(SSL_new(context));
    BIO* bio = m_ssl ? m_link.newBio() : nullptr;
    if (!bio)
        throw std::bad_alloc();
    SSL_set_bio(m_ssl.get(), bio, bio);
    SSL_set_connect_state(m_ssl.get());
    // A write returns after each record, so that one that fills the socket still reports what went out.
    SSL_set_mode(m_ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL's calls must not block: the event loop waits for the socket in between.
    std::error_code ignored;
    m_socket.non_blocking(true, ignored);
    m_tlsOn = true;
}

SSL* FtpStream::tlsHandle()
{
    return m_tlsOn ? m_ssl.get() : nullptr;
}

void FtpStream::runTls(TlsStep step, Handler handler)
{
    ERR_clear_error();
    m_link.clearError();
    std::size_t bytes = 0;
    const int result = step(bytes);
    if (result > 0) {
        handler({}, bytes);
        return;
    }
    const int reason = SSL_get_error(m_ssl.get(), result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
        handler(tlsFailure(reason), 0);
        return;
    }
    m_socket.async_wait(reason == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write,
        [this, step = std::move(step), handler = std::move(handler)](const std::error_code& error) mutable {
            // A cancelled wait (the socket closed) must not touch the TLS object again.
            if (error)
                handler(error, 0);
            else
                runTls(std::move(step), std::move(handler));
        });
}

std::error_code FtpStream::tlsFailure(int reason)
{
    // The end of the stream, the socket's own failure, or a broken TLS.
    if (reason == SSL_ERROR_ZERO_RETURN)
        return asio::error::eof;
    if (m_link.error())
        return m_link.error();
    const unsigned long code = ERR_get_error();
    if (reason != SSL_ERROR_SSL && reason != SSL_ERROR_SYSCALL)
        return TlsStreamError::UnexpectedResult;
    if (code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return TlsStreamError::Truncated;
    return openSslError(code);
}

void FtpStream::asyncHandshake(Handler handler)
{
    runTls([ssl = m_ssl.get()](std::size_t&) { return SSL_do_handshake(ssl); }, resetAsTruncation(std::move(handler)));
}

void FtpStream::asyncShutdownTls(Handler handler)
{
    runTls(
        [ssl = m_ssl.get()](std::size_t&) {
            // 0: our close_notify is out, the peer's is still to come.
            const int result = SSL_shutdown(ssl);
            return result == 0 ? SSL_shutdown(ssl) : result;
        },
        std::move(handler));
}

void FtpStream::asyncReadSome(asio::mutable_buffer buffer, Handler handler)
{
    if (!m_tlsOn) {
        m_socket.async_read_some(buffer, std::move(handler));
        return;
    }
    runTls([ssl = m_ssl.get(), buffer](
               std::size_t& bytes) { return SSL_read_ex(ssl, buffer.data(), buffer.size(), &bytes); },
        resetAsTruncation(std::move(handler)));
}

void FtpStream::asyncWriteSome(asio::const_buffer buffer, Handler handler)
{
    if (!m_tlsOn) {
        m_socket.async_write_some(buffer, std::move(handler));
        return;
    }
    runTls(
        [ssl = m_ssl.get(), buffer](std::size_t& bytes) {
            const auto* data = static_cast<const char*>(buffer.data());
            int result = 1;
            while (bytes < buffer.size() && result > 0) {
                std::size_t written = 0;
                result = SSL_write_ex(ssl, data + bytes, buffer.size() - bytes, &written);
                bytes += written;
            }
            // What went out is reported; the record that filled the socket is the next call's, with the same bytes.
            return bytes > 0 ? 1 : result;
        },
        resetAsTruncation(std::move(handler)));
}

void FtpStream::asyncWaitWritable(Handler handler)
{
    m_socket.async_wait(asio::socket_base::wait_write,
        [handler = std::move(handler)](const std::error_code& error) { handler(error, 0); });
}

void FtpStream::shutdownSend() noexcept
{
    std::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void FtpStream::close() noexcept
{
    m_tlsOn = false;
    std::error_code ignored;
    if (m_socket.is_open())
        m_socket.close(ignored);
}

void FtpStream::abort() noexcept
{
    std::error_code ignored;
    if (m_socket.is_open())
        m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
}
