/*
 * Runs the control connection as a series of blocking steps. Each step starts one asynchronous
 * operation on a PendingOp member and waits for it in the event loop, which throws on failure or
 * timeout. Received bytes gather in m_reader until a whole reply can be taken out. close() puts
 * all of it back to the start, so the same object can connect again.
 */
#include "ftp/FtpControlChannel.h"

#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/SocketKeepAlive.h"
#include "ftp/TlsClientContext.h"

#include <asio/connect.hpp>

using asio::ip::tcp;

FtpControlChannel::FtpControlChannel(FtpEventLoop& loop)
    : m_loop(loop)
    , m_resolver(loop.context())
    , m_stream(loop.context())
{
}

asio::ip::address_v4 FtpControlChannel::connect(const QString& host, quint16 port)
{
    // Bytes left from an earlier connection must not be read as the new server's greeting.
    m_reader.clear();
    m_connect.start();
    // A lookup cannot be stopped, only its answer ignored: one that a closed session left behind may still come in.
    const unsigned lookup = ++m_lookup;
    m_resolver.async_resolve(tcp::v4(), host.toStdString(), std::to_string(port), tcp::resolver::numeric_service,
        [this, lookup](const std::error_code& e, tcp::resolver::results_type results) {
            // If lookup 1 is left behind, close() moves the counter to 2 and the next connect to
            // 3; the late answer still carries 1 and is dropped instead of completing the new
            // wait.
            if (lookup != m_lookup)
                return;
            m_resolved = std::move(results);
            m_connect.complete(e);
        });
    m_loop.awaitOp(m_connect, std::nullopt, FtpTimeouts::none);

    m_connect.start();
    // Tries the resolved addresses in turn until one accepts; when none does, the last attempt's
    // error is reported.
    asio::async_connect(m_stream.socket(), m_resolved, m_connect.completion());
    m_loop.awaitOp(m_connect, std::nullopt, FtpTimeouts::none);
    m_resolved = {};

    std::error_code error;
    const auto peer = m_stream.socket().remote_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    enableKeepAlive(m_stream.socket());
    // The lookup asked for IPv4 alone, so this conversion cannot fail.
    return peer.address().to_v4();
}

tcp::endpoint FtpControlChannel::localEndpoint()
{
    std::error_code error;
    const auto local = m_stream.socket().local_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    return local;
}

void FtpControlChannel::startTls(const TlsClientContext& tls, const std::string& host)
{
    tls.handshake(m_stream, m_loop, m_write, host, nullptr);
}

void FtpControlChannel::sendLine(const QString& line, FtpDeadline fixedDeadline)
{
    // Kept in a member because a pending write refers to these bytes; a local would be gone if the
    // wait threw.
    m_lineBytes = line.toStdString() + "\r\n";
    // Taken once for the whole line, so a write in small pieces does not extend the limit.
    const FtpDeadline deadline = fixedDeadline ? fixedDeadline : m_loop.readDeadline();
    std::size_t sent = 0;
    while (sent < m_lineBytes.size()) {
        m_write.start();
        m_stream.asyncWriteSome(asio::buffer(m_lineBytes) + sent, m_write.completion());
        sent += m_loop.awaitOp(m_write, deadline, FtpTimeouts::write);
    }
}

void FtpControlChannel::startRead()
{
    // One read at a time; a finished one not yet collected counts too, since a new read would
    // overwrite its bytes in m_buffer.
    if (m_read.active || m_read.done)
        return;
    m_read.start();
    m_stream.asyncReadSome(asio::buffer(m_buffer), m_read.completion());
}

void FtpControlChannel::receive(FtpDeadline deadline)
{
    startRead();
    const std::size_t received = m_loop.awaitOp(m_read, deadline, FtpTimeouts::read);
    m_reader.append(std::string_view(m_buffer.data(), received));
}

FtpReply FtpControlChannel::readReply(FtpDeadline fixedDeadline)
{
    // Looks in the reader first, as one read may bring more than one reply. Without a fixed
    // deadline each read gets a fresh one.
    while (true) {
        if (auto reply = m_reader.takeReply())
            return *reply;
        receive(fixedDeadline ? fixedDeadline : m_loop.readDeadline());
    }
}

FtpReply FtpControlChannel::exchange(const QString& command)
{
    try {
        sendLine(command);
        return readReply();
    } catch (...) {
        // A late reply to this command would otherwise be taken as the answer to the next one.
        close();
        throw;
    }
}

FtpReply FtpControlChannel::command(const QString& command, std::initializer_list<int> accepted)
{
    FtpReply reply = exchange(command);
    for (const int code : accepted)
        if (reply.code == code)
            return reply;
    // Only the verb goes into the error: "PASS abc" is reported as "PASS". The connection stays
    // open, as the exchange itself worked.
    throw FtpReplyError(reply.code, reply.text, command.section(u' ', 0, 0));
}

void FtpControlChannel::close() noexcept
{
    ++m_lookup;
    m_resolver.cancel();
    m_stream.close();
    // What the close cancelled completes now, not into a later wait.
    m_loop.drain();
    // Reset after the drain, because the cancelled completions still write into these.
    m_connect = {};
    m_read = {};
    m_write = {};
    m_resolved = {};
    m_reader.clear();
}
