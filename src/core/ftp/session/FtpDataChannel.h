#pragma once

#include "ftp/FtpClientOptions.h"
#include "ftp/transport/FtpEventLoop.h"
#include "ftp/transport/FtpStream.h"

#include <QString>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class LocalSourceFile;
class TlsClientContext;

// The data connection of one transfer at a time: opened passive (to the server) or active (from the server to a
// port this side listens on), encrypted after the server's 1xx when the control connection is, a file sent over it,
// and ended. Its waits give up at the loop's read deadline.
class FtpDataChannel
{
public:
    // What a transfer asks of the session meanwhile: whether the control connection has received something, to take
    // that in (a final reply ends the transfer), and to report the bytes sent so far.
    struct TransferWatch {
        std::function<bool()> replyArrived;
        std::function<void()> takeReply;
        std::function<void(qint64 sent)> progress;
    };

    // `blockSize`: the bytes read from the file at a time, and the step of the progress.
    FtpDataChannel(FtpEventLoop& loop, std::size_t blockSize);
    FtpDataChannel(const FtpDataChannel&) = delete;
    FtpDataChannel& operator=(const FtpDataChannel&) = delete;

    bool isTls() const { return m_stream.isTls(); }
    // Passive: connects to the server's data port.
    void connect(const asio::ip::tcp::endpoint& endpoint);
    // Active: listens on a free port of `local` for a connection from `server` alone; returns the port.
    quint16 listen(const asio::ip::address& local, const asio::ip::address& server);
    // Active: waits until the server has connected.
    void awaitConnection();
    // TLS from here on, resuming a session of the control connection `control` (TlsClientContext::sessionForData);
    // the certificate must be the one with `fingerprint` (FtpTlsError DataCertificate otherwise).
    void startTls(TlsClientContext& tls, const std::string& host, SSL* control, const QString& fingerprint);

    // Sends the file to its end, once per block calling the watch's progress; returns the bytes sent.
    qint64 sendFile(LocalSourceFile& source, const TransferWatch& watch);
    // The way the last transfer that took a step went.
    FtpSendMethod lastSendMethod() const { return m_lastMethod; }
    // The bytes the last sendFile() handed to the connection, also when it failed.
    qint64 bytesPassed() const { return m_passed; }
    void setZeroCopyAllowed(bool allowed) { m_zeroCopyAllowed = allowed; }

    // Tells the server that the data is complete (close_notify, or the end of the stream) and closes. Over TLS it
    // waits for the server's close_notify until `replyArrived` holds or `deadline` passes, whichever is first; the
    // caller waits for the final reply within the same deadline.
    void finish(const std::function<bool()>& replyArrived, FtpDeadline deadline);
    // Closes at once; unsent data is dropped, not delivered.
    void abort() noexcept;
    void close() noexcept;

private:
    void startAccept();
    // Waits for the running step, taking replies that come in meanwhile; returns its bytes.
    std::size_t awaitStep(const TransferWatch& watch);

    FtpEventLoop& m_loop;
    FtpStream m_stream;
    asio::ip::tcp::acceptor m_listener;
    asio::ip::address m_server;
    PendingOp m_op;
    PendingOp m_accept;
    std::size_t m_blockSize;
    qint64 m_passed = 0;
    std::unique_ptr<char[]> m_block;
    bool m_zeroCopyAllowed = true;
    FtpSendMethod m_lastMethod = FtpSendMethod::ReadWrite;
};
