/*
 * Sets up an OpenSSL server context from a certificate and options, and counts what clients do
 * with it. The constructor either finishes the whole set-up or throws. Handshakes run elsewhere on
 * get(); the hello callback counts ClientHellos by itself, while full and resumed handshakes count
 * only when recordHandshake() is called.
 */
#include "TlsServerContext.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stdexcept>

namespace
{
TlsServerContext::Options withResumption(TlsServerContext::Resumption resumption)
{
    TlsServerContext::Options options;
    options.resumption = resumption;
    return options;
}
} // namespace

TlsServerContext::TlsServerContext(const TestCertificate& certificate, Resumption resumption)
    : TlsServerContext(certificate, withResumption(resumption))
{
}

TlsServerContext::TlsServerContext(const TestCertificate& certificate, const Options& options)
    : m_ctx(SSL_CTX_new(TLS_server_method()))
{
    // Below 112 bits (RSA 1024) OpenSSL's default level refuses to load the key at all.
    if (m_ctx != nullptr && EVP_PKEY_get_security_bits(certificate.key()) < 112)
        SSL_CTX_set_security_level(m_ctx, 0);
    if (m_ctx == nullptr || SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION) != 1
        || (options.tls12Only && SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION) != 1)
        || (!options.tls12Ciphers.empty() && SSL_CTX_set_cipher_list(m_ctx, options.tls12Ciphers.c_str()) != 1)
        || (!options.groups.empty() && SSL_CTX_set1_groups_list(m_ctx, options.groups.c_str()) != 1)
        || SSL_CTX_use_certificate(m_ctx, certificate.x509()) != 1
        || SSL_CTX_use_PrivateKey(m_ctx, certificate.key()) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here; SSL_CTX_free accepts null.
        SSL_CTX_free(m_ctx);
        throw std::runtime_error("cannot set up the scripted server's TLS");
    }
    SSL_CTX_set_client_hello_cb(
        m_ctx,
        [](SSL*, int*, void* context) {
            // The context keeps a raw pointer to this object, so the object must stay in place and
            // outlive the handshakes.
            ++static_cast<TlsServerContext*>(context)->m_clientHellos;
            return SSL_CLIENT_HELLO_SUCCESS;
        },
        this);
    static const unsigned char sessionContext[] = "scripted";
    // OpenSSL resumes a session only under the same id context. The -1 leaves out the closing
    // zero: 8 bytes.
    SSL_CTX_set_session_id_context(m_ctx, sessionContext, sizeof sessionContext - 1);
    if (options.resumption == Resumption::Off) {
        SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
        // This option ends the tickets of TLS 1.2 only; TLS 1.3 would still send stateful ones,
        // hence the ticket count of 0 below.
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(m_ctx, 0);
    }
    if (options.singleUseTickets) {
        // Early data makes OpenSSL keep each ticket in the session cache and drop it on its first use (anti-replay).
        SSL_CTX_set_max_early_data(m_ctx, 16384);
        SSL_CTX_set_num_tickets(m_ctx, 1);
    }
}

TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_ctx);
}

void TlsServerContext::recordHandshake(SSL* ssl) const
{
    // The condition picks the counter to raise; both are atomic and mutable, so a const context
    // can count from several threads.
    ++(SSL_session_reused(ssl) == 1 ? m_resumed : m_full);
}
