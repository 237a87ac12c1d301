#pragma once

#include "ftp/FtpEventLoop.h"

#include <QByteArray>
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

    // Puts TLS over the open stream and runs the handshake on `op` within the loop's read deadline: SNI and the name
    // check for `host` (an IP address is checked as such), resuming `resume` when given. A failure, of TLS or of the
    // socket, is FtpTlsError Handshake.
    void handshake(
        FtpStream& stream, FtpEventLoop& loop, PendingOp& op, const std::string& host, SSL_SESSION* resume) const;

    // After a handshake: whether the peer showed a certificate that verifies against the system's store and names
    // the host.
    static bool verified(SSL* ssl);
    // The peer's certificate in DER form; empty when it showed none.
    static QByteArray peerCertificate(SSL* ssl);

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_context;
};
