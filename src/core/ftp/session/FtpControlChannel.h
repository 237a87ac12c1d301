#pragma once

#include "ftp/protocol/FtpReply.h"
#include "ftp/protocol/FtpReplyReader.h"
#include "ftp/transport/FtpEventLoop.h"
#include "ftp/transport/FtpStream.h"

#include <QString>
#include <QStringList>
#include <array>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TlsClientContext;

// The control connection of a session: its stream, the replies read from it and its own operations. Layers, bottom
// up: a line sent; a reply read; a command and its reply; a command whose accepted replies are named. Each step
// gives up at the loop's read deadline unless given a deadline of its own.
class FtpControlChannel
{
public:
    explicit FtpControlChannel(FtpEventLoop& loop);
    FtpControlChannel(const FtpControlChannel&) = delete;
    FtpControlChannel& operator=(const FtpControlChannel&) = delete;

    bool isOpen() const { return m_stream.isOpen(); }
    bool isTls() const { return m_stream.isTls(); }
    // Looks the host up (both families, through `resolve` when set) and connects to its addresses in turn, each
    // attempt limited by the loop's read deadline, until one answers; returns the server's address.
    asio::ip::address connect(
        const QString& host, quint16 port, const std::function<QStringList(const QString&)>& resolve);
    // The address this side of the connection has, for a data connection the server opens.
    asio::ip::tcp::endpoint localEndpoint();

    // TLS over the connection from here on; see TlsClientContext::handshake.
    void startTls(const TlsClientContext& tls, const std::string& host);
    // The connection's OpenSSL object while TLS is on.
    SSL* tlsHandle() { return m_stream.tlsHandle(); }
    // Bytes received that are not part of a reply taken yet.
    std::size_t bufferedBytes() const { return m_reader.bufferedBytes(); }

    void sendLine(const QString& line, FtpDeadline fixedDeadline = std::nullopt);
    // Whether a line is half written: no other may follow it.
    bool isSending() const { return m_write.active; }
    // The next whole reply, waiting for it.
    FtpReply readReply(FtpDeadline fixedDeadline = std::nullopt);
    // A command and its reply, whatever the reply is. A failure on the way closes the connection, the reply stream
    // being at an unknown point.
    FtpReply exchange(const QString& command);
    // Two commands in one write, then their two replies: one round trip where the second does not depend on the
    // first's answer being read first (a server that refuses the first refuses the second in order).
    std::pair<FtpReply, FtpReply> exchangeBoth(const QString& first, const QString& second);
    // The same, and the reply's code must be one of `accepted`; FtpReplyError otherwise.
    FtpReply command(const QString& command, std::initializer_list<int> accepted);

    // Watching for a reply while something else goes on (a transfer): startRead() reads in the background,
    // hasReceived() tells that bytes came, receive() takes them in and takeReply() returns the replies they complete.
    void startRead();
    bool hasReceived() const { return m_read.done; }
    void receive(FtpDeadline deadline);
    std::optional<FtpReply> takeReply() { return m_reader.takeReply(); }

    void close() noexcept;

private:
    // The addresses to try for the host: the literal itself, or what the lookup gives.
    std::vector<asio::ip::address> lookUp(
        const QString& host, const std::function<QStringList(const QString&)>& resolve);

    FtpEventLoop& m_loop;
    asio::ip::tcp::resolver m_resolver;
    FtpStream m_stream;
    FtpReplyReader m_reader;
    std::array<char, 64 * 1024> m_buffer {};
    std::string m_lineBytes;
    PendingOp m_connect;
    PendingOp m_read;
    PendingOp m_write;
    unsigned m_lookup = 0;
};
