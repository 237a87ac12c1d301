#include "ftp/TlsClientContext.h"

#include "ftp/SystemTrustStore.h"

#include <memory>
#include <openssl/x509v3.h>

TlsClientContext::TlsClientContext()
    : m_context(asio::ssl::context::tls_client)
{
    SSL_CTX* context = m_context.native_handle();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // AES-128-GCM first, as browsers order it: as safe as AES-256 and a fifth less work per byte with AES-NI, which
    // counts on a transfer of gigabytes. The rest stays in OpenSSL's default order.
    SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM+AES128:DEFAULT");
    loadSystemTrustStore(context);
    // The chain and the name are still checked and their outcome kept (SSL_get_verify_result); the decision falls
    // after the handshake, where the stored fingerprint and the question are known.
    m_context.set_verify_mode(asio::ssl::verify_none);
}

void TlsClientContext::prepare(SSL* ssl, const std::string& host, SSL_SESSION* resume)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
    if (resume)
        SSL_set_session(ssl, resume);
}

bool TlsClientContext::verified(SSL* ssl)
{
    const std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(ssl), &X509_free);
    return peer && SSL_get_verify_result(ssl) == X509_V_OK;
}

QByteArray TlsClientContext::peerCertificate(SSL* ssl)
{
    const std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(ssl), &X509_free);
    if (!peer)
        return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509(peer.get(), &der);
    if (size <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return bytes;
}
