#pragma once

#include "ftp/transport/TlsSocketLink.h"

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <openssl/ssl.h>
#include <system_error>

// One TCP connection of a session, control or data. The protocol reads and writes only through here, so that an
// encrypting layer can sit between it and the socket: after "AUTH TLS" is answered with 234 on the control
// connection, after the 1xx answer on a data connection, and a closing exchange before the final reply.
//
// TLS talks to the socket itself (OpenSSL on the non-blocking socket through TlsSocketLink, waiting in the event loop
// only when the socket is full or empty) rather than through asio::ssl::stream: that one hands over a single 16 KiB
// record per operation and copies every record twice through a memory pair, together a seventh of the CPU time of an
// upload. An operation over TLS that needs no wait completes before the call returns.
class FtpStream
{
public:
    using Handler = std::function<void(const std::error_code&, std::size_t)>;

    explicit FtpStream(asio::io_context& io)
        : m_socket(io)
    {
    }
    ~FtpStream();
    FtpStream(const FtpStream&) = delete;
    FtpStream& operator=(const FtpStream&) = delete;

    // The TCP socket below, for connecting, accepting and addresses.
    asio::ip::tcp::socket& socket() { return m_socket; }
    bool isOpen() const { return m_socket.is_open(); }

    // Puts TLS as the client over the open socket; reads and writes go through it from the handshake on.
    void beginTls(SSL_CTX* context);
    bool isTls() const { return m_tlsOn; }
    // The connection's OpenSSL object while TLS is on, to prepare the handshake and read its outcome.
    SSL* tlsHandle();
    void asyncHandshake(Handler handler);
    // Sends close_notify and waits for the peer's.
    void asyncShutdownTls(Handler handler);

    void asyncReadSome(asio::mutable_buffer buffer, Handler handler);
    // Over TLS, writes as many records of the buffer as the socket takes at once.
    void asyncWriteSome(asio::const_buffer buffer, Handler handler);
    // Completes (with 0 bytes) once the socket can take more data.
    void asyncWaitWritable(Handler handler);
    // Whether file bytes may go from a file descriptor straight to the socket; a layer that encrypts must see them.
    bool takesFileDescriptor() const { return !m_tlsOn; }

    // Tells the peer no more data follows; failures are of no interest, the peer's reply tells.
    void shutdownSend() noexcept;
    // Closes the socket. The TLS layer stays until the next beginTls() or the end of the stream: operations that the
    // close cancelled still refer to it until the event loop has run them.
    void close() noexcept;
    // Closes with a reset: what the peer has not taken yet is dropped instead of delivered.
    void abort() noexcept;

private:
    // One call into OpenSSL: returns its result (> 0: done) and sets the bytes it moved.
    using TlsStep = std::function<int(std::size_t& bytes)>;
    // Repeats `step`, waiting for the socket as OpenSSL asks, until it is done or fails.
    void runTls(TlsStep step, Handler handler);
    std::error_code tlsFailure(int reason);

    asio::ip::tcp::socket m_socket;
    TlsSocketLink m_link { m_socket };
    std::unique_ptr<SSL, decltype(&SSL_free)> m_ssl { nullptr, &SSL_free };
    bool m_tlsOn = false;
};
