#include "ftp/tls/TlsClientContext.h"

#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/tls/SystemTrustStore.h"
#include "ftp/transport/FtpStream.h"
#include "ftp/transport/TlsStreamError.h"

#include <algorithm>
#include <new>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <vector>

namespace
{
// The key exchange groups OpenSSL offers by default, in its order (it offers a key share for the first only).
constexpr int defaultGroups[] = { NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1,
    NID_ffdhe2048, NID_ffdhe3072, NID_ffdhe4096, NID_ffdhe6144, NID_ffdhe8192 };

void prepare(SSL* ssl, const std::string& host, SSL_SESSION* resume, int leadingGroup)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
    if (resume)
        SSL_set_session(ssl, resume);
    if (leadingGroup > 0
        && std::find(std::begin(defaultGroups), std::end(defaultGroups), leadingGroup) != std::end(defaultGroups)) {
        // The same groups, the server's choice first: its key share then goes with the first message, where a
        // server that takes another group would ask again and cost a round trip.
        std::vector<int> groups { leadingGroup };
        for (const int group : defaultGroups)
            if (group != leadingGroup)
                groups.push_back(group);
        SSL_set1_groups(ssl, groups.data(), long(groups.size()));
    }
}
// OpenSSL's default TLS 1.2 suites in its order, with those of ECDHE and AES-128-GCM moved to the front. The list is
// taken from OpenSSL itself: "DEFAULT" is a keyword only at the start of a cipher string, so no string can put
// anything before it, and a hand-made list would miss what a later OpenSSL adds or drops.
std::string tls12Ciphers()
{
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> probe(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!probe || SSL_CTX_set_cipher_list(probe.get(), "DEFAULT") != 1)
        throw std::bad_alloc();
    std::vector<const SSL_CIPHER*> ciphers;
    const STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(probe.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(list, i);
        // TLS 1.3 suites are set apart (SSL_CTX_set_ciphersuites).
        if (SSL_CIPHER_get_kx_nid(cipher) != NID_kx_any)
            ciphers.push_back(cipher);
    }
    std::stable_partition(ciphers.begin(), ciphers.end(), [](const SSL_CIPHER* cipher) {
        return SSL_CIPHER_get_kx_nid(cipher) == NID_kx_ecdhe && SSL_CIPHER_get_cipher_nid(cipher) == NID_aes_128_gcm;
    });
    std::string names;
    for (const SSL_CIPHER* cipher : ciphers) {
        if (!names.empty())
            names += ':';
        names += SSL_CIPHER_get_name(cipher);
    }
    return names;
}

// The minimum strength of a key in bits at each OpenSSL security level (SSL_CTX_set_security_level(3)).
int minimumKeyBits(int level)
{
    static constexpr int bits[] = { 0, 80, 112, 128, 192, 256 };
    return bits[std::clamp(level, 0, 5)];
}
} // namespace

TlsClientContext::TlsClientContext()
    : m_context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free)
{
    SSL_CTX* context = m_context.get();
    if (!context)
        throw std::bad_alloc();
    // A renegotiation the server starts would bring a second handshake, and a second certificate, into a session
    // already checked.
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // At least level 2 (keys of 112 bits' strength: RSA 2048, ECC 224), as Debian configures OpenSSL; OpenSSL's own
    // default is level 1, which a build without Debian's configuration (the Windows one) would otherwise run with. A
    // stricter level set by the system's configuration stays.
    if (SSL_CTX_get_security_level(context) < 2)
        SSL_CTX_set_security_level(context, 2);
    // AES-128-GCM first, as browsers order it: as safe as AES-256 and a fifth less work per byte with AES-NI, which
    // counts on a transfer of gigabytes. The rest stays in OpenSSL's default order.
    SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    if (SSL_CTX_set_cipher_list(context, tls12Ciphers().c_str()) != 1)
        throw std::bad_alloc();
    // Every session the server issues is kept here for the data connections, not in OpenSSL's cache.
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &TlsClientContext::keepSession);
    // A missing system store only means that no certificate verifies: the fingerprint and the question remain.
    loadSystemTrustStore(context);
    // The chain and the name are still checked and their outcome kept (SSL_get_verify_result); the decision falls
    // after the handshake, where the stored fingerprint and the question are known.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
}

TlsClientContext::~TlsClientContext()
{
    forgetSessions();
}

void TlsClientContext::forgetSessions()
{
    for (SSL_SESSION* session : m_freshSessions)
        SSL_SESSION_free(session);
    m_freshSessions.clear();
    if (m_latestSession)
        SSL_SESSION_free(m_latestSession);
    m_latestSession = nullptr;
}

int TlsClientContext::keepSession(SSL* ssl, SSL_SESSION* session)
{
    auto* self = static_cast<TlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // A server may send tickets without end; a few are plenty for the next data connections.
    constexpr std::size_t kept = 8;
    if (self->m_freshSessions.size() >= kept) {
        SSL_SESSION_free(self->m_freshSessions.front());
        self->m_freshSessions.pop_front();
    }
    self->m_freshSessions.push_back(session);
    // The reference OpenSSL handed over is ours now.
    return 1;
}

SSL_SESSION* TlsClientContext::sessionForData(SSL* control)
{
    if (SSL_version(control) < TLS1_3_VERSION)
        return SSL_get1_session(control);
    if (!m_freshSessions.empty()) {
        if (m_latestSession)
            SSL_SESSION_free(m_latestSession);
        m_latestSession = m_freshSessions.back();
        m_freshSessions.pop_back();
    }
    if (!m_latestSession)
        return SSL_get1_session(control);
    SSL_SESSION_up_ref(m_latestSession);
    return m_latestSession;
}

void TlsClientContext::handshake(FtpStream& stream, FtpEventLoop& loop, PendingOp& op, const std::string& host,
    SSL_SESSION* resume, int leadingGroup) const
{
    stream.beginTls(m_context.get());
    prepare(stream.tlsHandle(), host, resume, leadingGroup);
    op.start();
    stream.asyncHandshake(op.completion());
    const FtpDeadline deadline = loop.readDeadline();
    loop.waitFor([&op] { return op.done; }, deadline, FtpTimeouts::read);
    // A server that answers the handshake with anything but TLS does not speak it; any other failure (a version or
    // a cipher suite in common missing, an alert) is one of TLS itself, with OpenSSL's reason in the message.
    const FtpTlsError::Kind kind = isNotTls(op.error) ? FtpTlsError::Kind::NotOffered : FtpTlsError::Kind::Handshake;
    try {
        loop.awaitOp(op, deadline, FtpTimeouts::read);
    } catch (const FtpTlsError& e) {
        throw FtpTlsError(kind, e.detail());
    } catch (const FtpSocketError& e) {
        throw FtpTlsError(kind, e.message());
    }
}

bool TlsClientContext::verified(SSL* ssl)
{
    const std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(ssl), &X509_free);
    return peer && SSL_get_verify_result(ssl) == X509_V_OK;
}

bool TlsClientContext::keyStrongEnough(SSL* ssl)
{
    const std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(ssl), &X509_free);
    if (!peer)
        return true;
    const EVP_PKEY* key = X509_get0_pubkey(peer.get());
    return key && EVP_PKEY_get_security_bits(key) >= minimumKeyBits(SSL_get_security_level(ssl));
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
