#include "ftp/session/FtpControlChannel.h"

#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/tls/TlsClientContext.h"
#include "ftp/transport/SocketKeepAlive.h"

#include <asio/connect.hpp>

using asio::ip::tcp;

FtpControlChannel::FtpControlChannel(FtpEventLoop& loop)
    : m_loop(loop)
    , m_resolver(loop.context())
    , m_stream(loop.context())
{
}

std::vector<asio::ip::address> FtpControlChannel::lookUp(
    const QString& host, const std::function<QStringList(const QString&)>& resolve)
{
    const std::string name = host.toStdString();
    std::error_code error;
    const auto literal = asio::ip::make_address(name, error);
    if (!error)
        return { literal };
    // Brackets belong around an IPv6 literal in the address field; around anything else they name no host, and such
    // a text is not worth a lookup.
    if (host.contains(u'[') || host.contains(u']'))
        throw FtpSocketError(asio::error::host_not_found);

    std::vector<asio::ip::address> addresses;
    if (resolve) {
        for (const QString& text : resolve(host)) {
            const auto address = asio::ip::make_address(text.toStdString(), error);
            if (!error)
                addresses.push_back(address);
        }
        if (addresses.empty())
            throw FtpSocketError(asio::error::host_not_found);
        return addresses;
    }

    m_connect.start();
    // A lookup cannot be stopped, only its answer ignored: one that a closed session left behind may still come in.
    const unsigned lookup = ++m_lookup;
    tcp::resolver::results_type resolved;
    m_resolver.async_resolve(name, "0", tcp::resolver::numeric_service,
        [this, lookup, &resolved](const std::error_code& e, tcp::resolver::results_type results) {
            if (lookup != m_lookup)
                return;
            resolved = std::move(results);
            m_connect.complete(e);
        });
    try {
        m_loop.awaitOp(m_connect, std::nullopt, FtpTimeouts::none);
    } catch (...) {
        // The handler refers to this frame; an answer that comes later must find it ignored.
        ++m_lookup;
        throw;
    }
    for (const auto& entry : resolved)
        addresses.push_back(entry.endpoint().address());
    if (addresses.empty())
        throw FtpSocketError(asio::error::host_not_found);
    return addresses;
}

asio::ip::address FtpControlChannel::connect(
    const QString& host, quint16 port, const std::function<QStringList(const QString&)>& resolve)
{
    m_reader.clear();
    const std::vector<asio::ip::address> addresses = lookUp(host, resolve);
    // In the resolver's order: a host whose first address does not answer (IPv6 without a route, a server that
    // listens on one family) is still reached on the next.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        m_connect.start();
        m_stream.socket().async_connect(tcp::endpoint(addresses[i], port), m_connect.completion());
        try {
            m_loop.awaitOp(m_connect, m_loop.readDeadline(), FtpTimeouts::connect);
            break;
        } catch (const FtpSocketError&) {
            m_stream.close();
            m_loop.drain();
            m_connect = {};
            if (i + 1 == addresses.size())
                throw;
        }
    }

    std::error_code error;
    const auto peer = m_stream.socket().remote_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    enableKeepAlive(m_stream.socket());
    return peer.address();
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
    m_lineBytes = line.toStdString() + "\r\n";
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
        close();
        throw;
    }
}

std::pair<FtpReply, FtpReply> FtpControlChannel::exchangeBoth(const QString& first, const QString& second)
{
    try {
        // One write: with Nagle's algorithm a second small write would wait for the first one's acknowledgement,
        // which comes with the first reply, and save nothing.
        sendLine(first + QStringLiteral("\r\n") + second);
        FtpReply firstReply = readReply();
        return { std::move(firstReply), readReply() };
    } catch (...) {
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
    throw FtpReplyError(reply.code, reply.text, command.section(u' ', 0, 0));
}

void FtpControlChannel::close() noexcept
{
    ++m_lookup;
    m_resolver.cancel();
    m_stream.close();
    // What the close cancelled completes now, not into a later wait.
    m_loop.drain();
    m_connect = {};
    m_read = {};
    m_write = {};
    m_reader.clear();
}
