#include "TlsServerContext.h"

#include <openssl/ssl.h>
#include <stdexcept>

TlsServerContext::TlsServerContext(const TestCertificate& certificate, Resumption resumption)
    : m_ctx(SSL_CTX_new(TLS_server_method()))
{
    if (m_ctx == nullptr || SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate(m_ctx, certificate.x509()) != 1
        || SSL_CTX_use_PrivateKey(m_ctx, certificate.key()) != 1) {
        SSL_CTX_free(m_ctx);
        throw std::runtime_error("cannot set up the scripted server's TLS");
    }
    static const unsigned char sessionContext[] = "scripted";
    SSL_CTX_set_session_id_context(m_ctx, sessionContext, sizeof sessionContext - 1);
    if (resumption == Resumption::Off) {
        SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(m_ctx, 0);
    }
}

TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_ctx);
}
