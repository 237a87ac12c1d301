#include "ftp/TlsClientContext.h"

#include "ftp/FtpSocketError.h"
#include "ftp/FtpStream.h"
#include "ftp/FtpTlsError.h"
#include "ftp/SystemTrustStore.h"

#include <new>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace
{
void prepare(SSL* ssl, const std::string& host, SSL_SESSION* resume)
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
} // namespace

TlsClientContext::TlsClientContext()
    : m_context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free)
{
    SSL_CTX* context = m_context.get();
    if (!context)
        throw std::bad_alloc();
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // AES-128-GCM first, as browsers order it: as safe as AES-256 and a fifth less work per byte with AES-NI, which
    // counts on a transfer of gigabytes. The rest stays in OpenSSL's default order.
    SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM+AES128:DEFAULT");
    // A missing system store only means that no certificate verifies: the fingerprint and the question remain.
    loadSystemTrustStore(context);
    // The chain and the name are still checked and their outcome kept (SSL_get_verify_result); the decision falls
    // after the handshake, where the stored fingerprint and the question are known.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
}

void TlsClientContext::handshake(
    FtpStream& stream, FtpEventLoop& loop, PendingOp& op, const std::string& host, SSL_SESSION* resume) const
{
    stream.beginTls(m_context.get());
    prepare(stream.tlsHandle(), host, resume);
    op.start();
    stream.asyncHandshake(op.completion());
    try {
        loop.awaitOp(op, loop.readDeadline(), FtpTimeouts::read);
    } catch (const FtpTlsError& e) {
        throw FtpTlsError(FtpTlsError::Kind::Handshake, e.message());
    } catch (const FtpSocketError& e) {
        throw FtpTlsError(FtpTlsError::Kind::Handshake, e.message());
    }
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
