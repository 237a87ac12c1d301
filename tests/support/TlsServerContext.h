#pragma once

#include "TestCertificate.h"

#include <atomic>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The server side of TLS for the scripted server: a certificate and key, TLS 1.2 or newer, and sessions that a
// client may resume on its data connections unless resumption is off. Options make the corner cases that some real
// servers are: TLS 1.2 with a single cipher suite, TLS 1.3 tickets good for one resumption only. A certificate
// whose key is weaker than OpenSSL's default security level allows (RSA 1024) is still served: the level is
// lowered for this context only, and the client decides.
class TlsServerContext
{
public:
    enum class Resumption { On, Off };

    struct Options {
        Resumption resumption = Resumption::On;
        // Only TLS 1.2, as a server that never learned TLS 1.3 (renegotiation needs it too).
        bool tls12Only = false;
        // The TLS 1.2 cipher suites, in OpenSSL's names ("ECDHE-RSA-AES256-GCM-SHA384"); empty: OpenSSL's list.
        std::string tls12Ciphers;
        // TLS 1.3 tickets that a second resumption cannot use: OpenSSL enforces single use once early data is on.
        bool singleUseTickets = false;
        // The key exchange groups it accepts, in OpenSSL's names ("P-256"); empty: OpenSSL's list. vsftpd accepts
        // P-256 alone, so a TLS 1.3 client that leads with another group is asked again (HelloRetryRequest).
        std::string groups;
    };

    explicit TlsServerContext(const TestCertificate& certificate, Resumption resumption = Resumption::On);
    TlsServerContext(const TestCertificate& certificate, const Options& options);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }

    // Counts a finished server handshake as a full one or a resumption.
    void recordHandshake(SSL* ssl) const;
    int fullHandshakes() const { return m_full; }
    int resumedHandshakes() const { return m_resumed; }
    // ClientHello messages received: two for a handshake the server answered with a HelloRetryRequest.
    int clientHellos() const { return m_clientHellos; }

private:
    SSL_CTX* m_ctx = nullptr;
    mutable std::atomic<int> m_full { 0 };
    mutable std::atomic<int> m_resumed { 0 };
    std::atomic<int> m_clientHellos { 0 };
};
