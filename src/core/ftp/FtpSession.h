#pragma once

#include "ftp/FtpClientOptions.h"
#include "ftp/FtpEventLoop.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/FtpStream.h"
#include "ftp/TlsClientContext.h"

#include <QString>
#include <array>
#include <asio/ip/tcp.hpp>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class LocalSourceFile;

// The protocol behind FtpClient: one control connection over IPv4 and the data connections of its transfers.
// Layers, bottom up: the streams and the event loop; a line sent, a reply read; a command whose accepted replies
// are named; the data connection opened for a command and the transfer ended; the operations. Settings and
// handlers are read at the time of use from what the owner passed in.
class FtpSession
{
public:
    FtpSession(const FtpClientOptions& options, const FtpClientEvents& events);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    bool isOpen() const { return m_control.isOpen(); }
    bool isEncrypted() const { return m_control.isOpen() && m_control.isTls(); }
    // Connects, reads the greeting, logs in and selects binary transfers; on failure nothing stays open.
    void open();
    void changeDir(const QString& directory);
    // The size the server gives for the file; none when it cannot tell.
    std::optional<qint64> size(const QString& remoteName);
    // Stores the local file under remoteName; returns the bytes sent.
    qint64 store(const QString& localPath, const QString& remoteName);
    // Says "QUIT", waits briefly for the answer and closes.
    void quit() noexcept;
    void close() noexcept;
    // The running operation, or else the next wait, ends with FtpAbortedError after abort().
    void requestAbort();
    void clearAbort();

private:
    FtpDeadline readDeadline() const;

    void connectControl();
    void logIn();

    // TLS. The control connection's handshake decides on the certificate; each data connection resumes the control
    // connection's session and must show the same certificate.
    bool tlsDemanded() const;
    // "AUTH TLS" and the handshake; false when the server refuses and TLS is not demanded.
    bool negotiateTls();
    void startControlTls();
    // "PBSZ 0" and "PROT P" after the log-in.
    void protectData();
    void startDataTls();
    void handshake(FtpStream& stream, SSL_SESSION* resume);
    // Sends close_notify and waits for the answer, the final reply or the read timeout, whichever comes first.
    void shutdownDataTls();
    // Sending a line and reading replies.
    void sendLine(const QString& line, FtpDeadline fixedDeadline = std::nullopt);
    void startControlRead();
    void receiveControl(FtpDeadline deadline);
    FtpReply readReply(FtpDeadline fixedDeadline = std::nullopt);
    // A command and its reply; a failure on the way ends the session, the reply stream being at an unknown point.
    FtpReply exchange(const QString& command);
    FtpReply command(const QString& command, std::initializer_list<int> accepted);

    // Data connections: opened for a transfer command, which must be answered with 1xx, and ended by reading the
    // final reply, which must be a completion.
    void openDataConnection(const QString& transferCommand, bool passive);
    quint16 passiveDataPort();
    void connectPassiveData();
    void listenForActiveData();
    void startAccept();
    void awaitActiveData();
    void finishTransfer();

    // Sends the file to its end and returns the bytes sent.
    qint64 sendFileData(LocalSourceFile& source);
    // Waits for the data operation, taking replies that come in meanwhile; returns its bytes.
    std::size_t awaitDataOp();
    // Calls the work handler; an abort it requested or a session it closed ends the transfer.
    void reportWork(qint64 sent);
    // Takes a reply the server sent while data still flows: a final one ends the transfer as a failure.
    void takeReplyDuringTransfer();

    // Drops the data connection at once, says "ABOR" and waits briefly for the answer, and closes.
    void abort() noexcept;
    void closeData() noexcept;

    const FtpClientOptions& m_options;
    const FtpClientEvents& m_events;
    FtpEventLoop m_loop;
    asio::ip::tcp::resolver m_resolver;
    FtpStream m_control;
    FtpStream m_data;
    asio::ip::tcp::acceptor m_listener;
    std::optional<TlsClientContext> m_tls;
    QString m_acceptedFingerprint;
    asio::ip::address_v4 m_serverAddress;
    asio::ip::tcp::resolver::results_type m_resolved;
    FtpReplyReader m_reader;
    std::array<char, 64 * 1024> m_controlBuffer {};
    PendingOp m_connect;
    PendingOp m_controlRead;
    PendingOp m_controlWrite;
    PendingOp m_dataOp;
    PendingOp m_accept;
    std::string m_commandBytes;
    std::unique_ptr<char[]> m_block;
    unsigned m_lookup = 0;
    bool m_epsvRefused = false;
    // A transfer command was accepted and its final reply has not been read yet: the control connection is out of
    // step, so a failure now ends the session.
    bool m_finalReplyPending = false;
};
