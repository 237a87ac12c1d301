#pragma once

#include <QByteArray>
#include <asio/ssl.hpp>
#include <string>

// The client side of TLS for one FTP session: TLS 1.2 or newer and the system's store of trusted certificates.
// Verification never stops a handshake by itself: its outcome is recorded, so that a certificate the system does
// not vouch for can still be trusted by its stored fingerprint or by the operator. Internal to the FTP client.
class TlsClientContext
{
public:
    TlsClientContext();

    asio::ssl::context& get() { return m_context; }

    // Before a handshake: the host name for SNI and for the name check (an IP address is checked as such), and the
    // session to resume, if any.
    static void prepare(SSL* ssl, const std::string& host, SSL_SESSION* resume = nullptr);
    // After a handshake: whether the peer showed a certificate that verifies against the system's store and names
    // the host.
    static bool verified(SSL* ssl);
    // The peer's certificate in DER form; empty when it showed none.
    static QByteArray peerCertificate(SSL* ssl);

private:
    asio::ssl::context m_context;
};
