#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct x509_st X509;

// A bare OpenSSL client for tests of the TLS test servers themselves, independent of the program's client: a TCP
// connection to 127.0.0.1, lines in and out, in clear until startTls() runs a handshake offering what it is told. Every
// wait ends after a few seconds, so a silent server fails the test instead of hanging it.
class TlsTestClient
{
public:
    struct Options {
        // TLS 1.2 only, offering these cipher suites when not empty.
        bool tls12Only = false;
        std::string tls12Ciphers;
        // OpenSSL's security level; below 0: the system's default (Debian: 2, refusing keys under 112 bits).
        int securityLevel = -1;
        // A session to resume.
        std::shared_ptr<SSL_SESSION> session;
        // Trusted as an authority, so that verifyResult() tells more than "self-signed".
        X509* trusted = nullptr;
    };

    explicit TlsTestClient(std::uint16_t port);
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    // The client side of a handshake; throws with OpenSSL's reason when it fails.
    void startTls(const Options& options);
    void startTls() { startTls(Options {}); }
    // The next line without its line end, through TLS once it is on; throws at the end of the stream.
    std::string readLine();
    void sendLine(std::string_view line);

    bool resumed() const;
    std::string version() const; // "TLSv1.2"
    std::string cipher() const; // OpenSSL's name
    int serverKeyBits() const;
    // OpenSSL's verdict on the server's certificate (X509_V_OK, X509_V_ERR_...); the handshake goes on either way,
    // as the program's client decides after it.
    long verifyResult() const;
    // The session to resume later: for TLS 1.3 the ticket that came with the last read.
    std::shared_ptr<SSL_SESSION> session() const;

private:
    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_buffered;
};
