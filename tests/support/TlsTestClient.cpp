/*
 * Talks to a test server line by line over one non-blocking socket, first in clear and, after
 * startTls(), through OpenSSL. Both ways share the same pattern: try the call, wait for the socket
 * when it is not ready, try again. Failures in the handshake, in reading or in sending become
 * exceptions through fail(). The getters may be called before TLS is on and then return empty or
 * neutral values.
 */
#include "TlsTestClient.h"

#include "LoopbackSocket.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <stdexcept>

namespace
{
// How long any one read or write may wait for the socket.
constexpr auto waitLimit = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what)
{
    char reason[256] = "";
    // Reports the oldest error in OpenSSL's queue and clears the rest, so that a later failure
    // does not show a stale reason.
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(what + (reason[0] ? std::string(": ") + reason : std::string()));
}

// Repeats an OpenSSL call on the non-blocking socket, waiting for the socket as it asks, until it gets through; its
// last result when it fails or the socket stays silent past the limit. (Waits of our own rather than a blocking
// socket with time limits: wine ignores those limits, and a silent server would hang the test.)
template <typename Call> long tlsThrough(SSL* ssl, int fd, Call call)
{
    while (true) {
        const int result = call();
        if (result > 0)
            return result;
        // SSL_get_error also looks at the thread's error queue, so no other OpenSSL call may come
        // between the two.
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return result;
        // The direction comes from OpenSSL, not from the caller: a write may have to wait for
        // incoming bytes and a read for room to send.
        const loopback::Ready what = error == SSL_ERROR_WANT_READ ? loopback::Ready::ToRead : loopback::Ready::ToWrite;
        if (!loopback::waitReady(fd, what, waitLimit, nullptr))
            return result;
    }
}

// The same for plain bytes on the socket.
template <typename Call> long plainThrough(int fd, loopback::Ready what, Call call)
{
    while (true) {
        const long result = call();
        // Only Again leads to another try; a closed connection and a failure go back to the caller
        // as they are.
        if (result != loopback::Again)
            return result;
        if (!loopback::waitReady(fd, what, waitLimit, nullptr))
            return loopback::Failed;
    }
}
} // namespace

TlsTestClient::TlsTestClient(std::uint16_t port)
    : m_fd(loopback::connect(port))
{
}

TlsTestClient::~TlsTestClient()
{
    // SSL_set_fd leaves the socket's ownership with the caller, so freeing the SSL does not close
    // m_fd. The two OpenSSL calls accept null when TLS was never started.
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    loopback::close(m_fd);
}

void TlsTestClient::startTls(const Options& options)
{
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (m_ctx == nullptr)
        fail("SSL_CTX_new");
    if (options.securityLevel >= 0)
        SSL_CTX_set_security_level(m_ctx, options.securityLevel);
    if (options.tls12Only)
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
    if (!options.tls12Ciphers.empty() && SSL_CTX_set_cipher_list(m_ctx, options.tls12Ciphers.c_str()) != 1)
        fail("cipher list");
    if (options.trusted)
        X509_STORE_add_cert(SSL_CTX_get_cert_store(m_ctx), options.trusted);
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_CLIENT);
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    // The session must be set before SSL_connect, because the ClientHello is what offers it.
    // OpenSSL takes a reference of its own.
    if (options.session)
        SSL_set_session(m_ssl, options.session.get());
    if (tlsThrough(m_ssl, m_fd, [this] { return SSL_connect(m_ssl); }) != 1)
        fail("TLS handshake failed");
}

std::string TlsTestClient::readLine()
{
    while (true) {
        // One read may bring part of a line or several lines, so the buffer is asked before the
        // socket.
        if (std::optional<std::string> line = loopback::takeLine(m_buffered))
            return *line;
        char chunk[4096];
        const long got = m_ssl
            ? tlsThrough(m_ssl, m_fd, [&] { return SSL_read(m_ssl, chunk, sizeof chunk); })
            : plainThrough(m_fd, loopback::Ready::ToRead, [&] { return loopback::receive(m_fd, chunk, sizeof chunk); });
        if (got <= 0)
            fail("the server sent no line");
        m_buffered.append(chunk, std::size_t(got));
    }
}

void TlsTestClient::sendLine(std::string_view line)
{
    const std::string bytes = std::string(line) + "\r\n";
    const long sent = m_ssl ? tlsThrough(m_ssl, m_fd, [&] { return SSL_write(m_ssl, bytes.data(), int(bytes.size())); })
                            : plainThrough(m_fd, loopback::Ready::ToWrite,
                                [&] { return loopback::send(m_fd, bytes.data(), bytes.size()); });
    // A partial send counts as a failure too. "QUIT" must report 6 bytes, its line end included.
    if (sent != long(bytes.size()))
        fail("cannot send a line");
}

bool TlsTestClient::resumed() const
{
    return m_ssl && SSL_session_reused(m_ssl) == 1;
}

std::string TlsTestClient::version() const
{
    return m_ssl ? SSL_get_version(m_ssl) : "";
}

std::string TlsTestClient::cipher() const
{
    return m_ssl ? SSL_get_cipher_name(m_ssl) : "";
}

int TlsTestClient::serverKeyBits() const
{
    // The get0 calls lend their objects, so nothing is freed here. Without TLS or a certificate
    // the answer is 0.
    X509* peer = m_ssl ? SSL_get0_peer_certificate(m_ssl) : nullptr;
    EVP_PKEY* key = peer ? X509_get0_pubkey(peer) : nullptr;
    return key ? EVP_PKEY_get_bits(key) : 0;
}

long TlsTestClient::verifyResult() const
{
    // Before TLS the answer is an error code, so that a missing handshake cannot pass for
    // X509_V_OK.
    return m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_ERR_UNSPECIFIED;
}

std::shared_ptr<SSL_SESSION> TlsTestClient::session() const
{
    // SSL_get1_session adds a reference and the deleter gives it back, so the session may outlive
    // this client and be offered by another one.
    return std::shared_ptr<SSL_SESSION>(m_ssl ? SSL_get1_session(m_ssl) : nullptr, &SSL_SESSION_free);
}
