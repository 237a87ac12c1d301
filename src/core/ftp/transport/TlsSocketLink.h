#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <openssl/bio.h>
#include <system_error>

// OpenSSL's way to a non-blocking socket: a BIO that reads and writes through the asio socket. Not OpenSSL's own
// socket BIO: that one writes with write(2), and a peer that resets the connection would end the program with
// SIGPIPE.
class TlsSocketLink
{
public:
    explicit TlsSocketLink(asio::ip::tcp::socket& socket);
    TlsSocketLink(const TlsSocketLink&) = delete;
    TlsSocketLink& operator=(const TlsSocketLink&) = delete;

    // A new BIO on this link, for SSL_set_bio; it refers to the link, which must outlive it. Null without memory.
    BIO* newBio();
    // Forgets the failure and the end a previous connection left.
    void reset();

    // The socket's failure in the last call OpenSSL made (none for a full or empty socket, which OpenSSL is told to
    // retry); cleared before each call.
    const std::error_code& error() const { return m_error; }
    void clearError() { m_error.clear(); }

private:
    static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written);
    static int read(BIO* bio, char* data, std::size_t size, std::size_t* read);
    static long control(BIO* bio, int command, long number, void* pointer);
    static BIO_METHOD* method();

    // 1 for success; 0 with the retry flag for a full or empty socket, 0 without it for a failure or the end.
    int result(BIO* bio, bool writing);

    asio::ip::tcp::socket& m_socket;
    std::error_code m_error;
    bool m_ended = false;
};
