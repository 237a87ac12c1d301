#pragma once

#include "ftp/transport/FtpEventLoop.h"

#include <QByteArray>
#include <deque>
#include <memory>
#include <openssl/ssl.h>
#include <string>

class FtpStream;

// The client side of TLS for one FTP session: TLS 1.2 or newer and the system's store of trusted certificates.
// Verification never stops a handshake by itself: its outcome is recorded, so that a certificate the system does
// not vouch for can still be trusted by its stored fingerprint or by the operator. Internal to the FTP client.
class TlsClientContext
{
public:
    TlsClientContext();
    ~TlsClientContext();
    // OpenSSL holds the address of the context for its session callback.
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    // Puts TLS over the open stream and runs the handshake on `op` within the loop's read deadline: SNI and the name
    // check for `host` (an IP address is checked as such), resuming `resume` when given, and offering the key share
    // of `leadingGroup` (a NID the server chose before) first. A failure, of TLS or of the socket, is FtpTlsError
    // Handshake.
    void handshake(FtpStream& stream, FtpEventLoop& loop, PendingOp& op, const std::string& host, SSL_SESSION* resume,
        int leadingGroup = 0) const;

    // After a handshake: whether the peer showed a certificate that verifies against the system's store and names
    // the host.
    static bool verified(SSL* ssl);
    // The peer's certificate in DER form; empty when it showed none.
    static QByteArray peerCertificate(SSL* ssl);
    // Whether the key of the peer's certificate is as strong as the connection's security level demands (RSA of
    // 2048 bits at OpenSSL's default level). True when the peer showed no certificate.
    static bool keyStrongEnough(SSL* ssl);

    // The session a data connection resumes, owned by the caller (SSL_SESSION_free); null when there is none. For TLS
    // 1.3 a ticket not offered before, the newest first, since a server may take each ticket once only; the latest
    // one again when all are used. For TLS 1.2 the control connection's session, which vsftpd demands.
    SSL_SESSION* sessionForData(SSL* control);
    // Drops every kept session: a new control connection may lead to another server.
    void forgetSessions();

private:
    static int keepSession(SSL* ssl, SSL_SESSION* session);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_context;
    // Tickets received on any connection and not offered yet, oldest first; and the last one offered.
    std::deque<SSL_SESSION*> m_freshSessions;
    SSL_SESSION* m_latestSession = nullptr;
};
