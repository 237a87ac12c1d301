/*
 * Carries OpenSSL's reads and writes to the asio socket through a custom BIO. The BIO's data
 * pointer leads the static callbacks back to their link, whose m_error receives the outcome of
 * each socket call. result() then turns that into the return value and retry flags from which
 * OpenSSL decides whether to wait, fail or report an end.
 */
#include "ftp/transport/TlsSocketLink.h"

#include <asio/error.hpp>

TlsSocketLink::TlsSocketLink(asio::ip::tcp::socket& socket)
    : m_socket(socket)
{
}

BIO* TlsSocketLink::newBio()
{
    BIO* bio = method() ? BIO_new(method()) : nullptr;
    if (!bio)
        return nullptr;
    BIO_set_data(bio, this);
    // OpenSSL refuses to read or write through a BIO that is not marked initialised, and this
    // method has no create callback to do it.
    BIO_set_init(bio, 1);
    return bio;
}

void TlsSocketLink::reset()
{
    m_error.clear();
    m_ended = false;
}

int TlsSocketLink::result(BIO* bio, bool writing)
{
    if (!m_error)
        return 1;
    if (m_error == asio::error::would_block || m_error == asio::error::try_again) {
        // A full or empty socket is no failure: left in place, the code would be reported as the
        // socket's own error.
        m_error.clear();
        if (writing)
            BIO_set_retry_write(bio);
        else
            BIO_set_retry_read(bio);
    } else if (m_error == asio::error::eof) {
        // OpenSSL asks BIO_eof() to tell an end without close_notify from a failure.
        m_error.clear();
        m_ended = true;
    }
    return 0;
}

int TlsSocketLink::write(BIO* bio, const char* data, std::size_t size, std::size_t* written)
{
    BIO_clear_retry_flags(bio);
    auto& link = *static_cast<TlsSocketLink*>(BIO_get_data(bio));
    *written = link.m_socket.write_some(asio::buffer(data, size), link.m_error);
    return link.result(bio, true);
}

int TlsSocketLink::read(BIO* bio, char* data, std::size_t size, std::size_t* read)
{
    BIO_clear_retry_flags(bio);
    auto& link = *static_cast<TlsSocketLink*>(BIO_get_data(bio));
    *read = link.m_socket.read_some(asio::buffer(data, size), link.m_error);
    return link.result(bio, false);
}

long TlsSocketLink::control(BIO* bio, int command, long, void*)
{
    switch (command) {
    // OpenSSL flushes during the handshake and takes 0 for a failure.
    case BIO_CTRL_FLUSH:
        // Nothing is held back: every write goes to the socket at once.
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<TlsSocketLink*>(BIO_get_data(bio))->m_ended ? 1 : 0;
    default:
        return 0;
    }
}

BIO_METHOD* TlsSocketLink::method()
{
    // Built once on first use and shared by the BIOs of all links.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ftp socket");
        if (m) {
            BIO_meth_set_write_ex(m, &TlsSocketLink::write);
            BIO_meth_set_read_ex(m, &TlsSocketLink::read);
            BIO_meth_set_ctrl(m, &TlsSocketLink::control);
        }
        return m;
    }();
    return method;
}
