#include "ftp/session/FtpDataChannel.h"

#include "ftp/ServerCertificate.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/tls/TlsClientContext.h"
#include "ftp/transport/FileSender.h"

using asio::ip::tcp;

FtpDataChannel::FtpDataChannel(FtpEventLoop& loop, std::size_t blockSize)
    : m_loop(loop)
    , m_stream(loop.context())
    , m_listener(loop.context())
    , m_blockSize(blockSize)
{
}

void FtpDataChannel::connect(const tcp::endpoint& endpoint)
{
    m_op.start();
    m_stream.socket().async_connect(endpoint, m_op.completion());
    m_loop.awaitOp(m_op, m_loop.readDeadline(), FtpTimeouts::connect);
}

quint16 FtpDataChannel::listen(const asio::ip::address& local, const asio::ip::address& server)
{
    std::error_code error;
    m_listener.open(local.is_v4() ? tcp::v4() : tcp::v6(), error);
    if (!error)
        m_listener.bind(tcp::endpoint(local, 0), error);
    if (!error)
        m_listener.listen(1, error);
    const auto listening = error ? tcp::endpoint() : m_listener.local_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    m_server = server;
    startAccept();
    return listening.port();
}

void FtpDataChannel::startAccept()
{
    m_accept.start();
    m_listener.async_accept([this](const std::error_code& e, tcp::socket peer) {
        if (!e) {
            std::error_code ignored;
            const auto from = peer.remote_endpoint(ignored);
            if (ignored || from.address() != m_server) {
                // Only the server may deliver the data; anyone else is turned away and the wait goes on.
                peer.close(ignored);
                startAccept();
                return;
            }
            m_stream.socket() = std::move(peer);
            m_listener.close(ignored);
        }
        m_accept.complete(e);
    });
}

void FtpDataChannel::awaitConnection()
{
    m_loop.awaitOp(m_accept, m_loop.readDeadline(), FtpTimeouts::accept);
}

void FtpDataChannel::startTls(TlsClientContext& tls, const std::string& host, SSL* control, const QString& fingerprint)
{
    SSL_SESSION* session = tls.sessionForData(control);
    try {
        // The group the control connection's handshake settled on leads, so the server has its key share at once.
        tls.handshake(m_stream, m_loop, m_op, host, session, int(SSL_get_negotiated_group(control)));
    } catch (...) {
        SSL_SESSION_free(session);
        throw;
    }
    SSL_SESSION_free(session);
    if (ServerCertificate::fromDer(TlsClientContext::peerCertificate(m_stream.tlsHandle())).fingerprint()
        != fingerprint)
        throw FtpTlsError(FtpTlsError::Kind::DataCertificate, {});
}

qint64 FtpDataChannel::sendFile(LocalSourceFile& source, const TransferWatch& watch)
{
    if (!m_block)
        m_block = std::make_unique<char[]>(m_blockSize);
    FileSender sender(source, m_stream, m_block.get(), m_blockSize, m_zeroCopyAllowed);
    const qint64 block = qint64(m_blockSize);
    qint64 sent = 0;
    qint64 reported = 0;
    m_passed = 0;
    while (true) {
        m_op.start();
        const bool stepped = sender.startStep(m_op);
        m_lastMethod = sender.method();
        if (!stepped) {
            m_op = {};
            if (sent != reported)
                watch.progress(sent);
            // A reply that came in while the last bytes went out is still early.
            m_loop.poll();
            if (watch.replyArrived())
                watch.takeReply();
            return sent;
        }
        const std::size_t bytes = awaitStep(watch);
        sender.stepDone(bytes);
        sent += qint64(bytes);
        m_passed = sent;
        // Once per block, however many steps it took: a partial send must not move the progress by odd amounts.
        if (sent / block != reported / block) {
            watch.progress(sent);
            reported = sent;
        }
    }
}

std::size_t FtpDataChannel::awaitStep(const TransferWatch& watch)
{
    const FtpDeadline deadline = m_loop.readDeadline();
    while (!m_op.done) {
        m_loop.waitFor([&] { return m_op.done || watch.replyArrived(); }, deadline, FtpTimeouts::write);
        if (watch.replyArrived())
            watch.takeReply();
    }
    return m_loop.awaitOp(m_op, deadline, FtpTimeouts::write);
}

void FtpDataChannel::finish(const std::function<bool()>& replyArrived, FtpDeadline deadline)
{
    if (m_stream.isTls()) {
        m_op.start();
        m_stream.asyncShutdownTls(m_op.completion());
        // No answer to close_notify by the deadline is no failure: the data is out, and the final reply tells
        // whether it arrived.
        m_loop.waitFor([&] { return m_op.done || replyArrived() || (deadline && FtpClock::now() >= *deadline); },
            std::nullopt, FtpTimeouts::none);
        // The server's close_notify, and a TLS 1.3 ticket before it, may be in by the time its reply is: the ticket
        // is the next data connection's.
        if (!m_op.done)
            m_loop.poll();
    } else {
        m_stream.shutdownSend();
    }
    close();
}

void FtpDataChannel::abort() noexcept
{
    m_stream.abort();
    close();
}

void FtpDataChannel::close() noexcept
{
    m_stream.close();
    std::error_code ignored;
    if (m_listener.is_open())
        m_listener.close(ignored);
    // What the close cancelled completes now, not into a later wait.
    m_loop.drain();
    m_op = {};
    m_accept = {};
}
