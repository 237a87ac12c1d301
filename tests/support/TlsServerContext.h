#pragma once

#include "TestCertificate.h"

typedef struct ssl_ctx_st SSL_CTX;

// The server side of TLS for the scripted server: a certificate and key, TLS 1.2 or newer, and sessions that a
// client may resume on its data connections unless resumption is off.
class TlsServerContext
{
public:
    enum class Resumption { On, Off };

    explicit TlsServerContext(const TestCertificate& certificate, Resumption resumption = Resumption::On);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }

private:
    SSL_CTX* m_ctx = nullptr;
};
