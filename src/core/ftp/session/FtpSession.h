#pragma once

#include "ftp/FtpClientOptions.h"
#include "ftp/FtpEntryFacts.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpHashReply.h"
#include "ftp/session/FtpControlChannel.h"
#include "ftp/session/FtpDataChannel.h"
#include "ftp/tls/TlsClientContext.h"
#include "ftp/transport/FtpEventLoop.h"

#include <QString>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

class LocalSourceFile;

// The operations of one FTP session over IPv4 or IPv6: log in, change directory, size, store, abort, quit. It speaks
// over a control channel and, for each transfer, a data channel; the options and handlers are those its owner passed
// in, read at the time of use.
class FtpSession
{
public:
    FtpSession(const FtpClientOptions& options, const FtpClientEvents& events, std::size_t blockSize);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    bool isOpen() const { return m_control.isOpen(); }
    bool isEncrypted() const { return m_control.isOpen() && m_control.isTls(); }
    // The control connection's TLS version ("TLSv1.3"); empty without TLS.
    QString tlsVersion();
    // Connects, reads the greeting, logs in and selects binary transfers; on failure nothing stays open. A directory
    // is then changed into (its "CWD" sent with "TYPE I"); its refusal leaves the session open.
    void open(const QString& directory = {});
    void changeDir(const QString& directory);
    // The size the server gives for the file; none when it cannot tell. `missing` (when given) tells a 550 apart.
    std::optional<qint64> size(const QString& remoteName, bool* missing = nullptr);
    // "FEAT", once a session; a server that refuses it offers nothing.
    const FtpFeatures& features();
    // Whether the name is a file or a folder, its size and mode: "MLST" where offered, else "STAT" and, when the
    // listing leaves it open, a "CWD" into the name and "CDUP" back.
    FtpEntryFacts entryFacts(const QString& name);
    // The server's hash of the file (HASH, selecting the algorithm first where another is selected, or the older
    // one-algorithm command); the answer may take `wait`. FtpReplyError when refused, FtpProtocolError when the
    // answer is no hash of that algorithm.
    FtpHashAnswer hash(const QString& name, FtpHashAlgorithm algorithm, std::chrono::milliseconds wait);
    // "SITE CHMOD" with the mode in octal.
    void changeMode(const QString& name, int mode);
    // "RNFR from" (350) and "RNTO to" (250), sent together.
    void rename(const QString& from, const QString& to);
    // "DELE name" (250).
    void remove(const QString& name);
    // Stores the local file under remoteName; returns the size the file has on the server then. With resumeFrom
    // between 0 and the local size, only the rest from that byte is sent after "REST"; a server that refuses the
    // restart, or the store after it, gets the whole file in the same call and no restart for the rest of the session.
    qint64 store(const QString& localPath, const QString& remoteName, qint64 resumeFrom = 0);
    // The byte the last store began at: 0, or the restart offset the server took.
    qint64 lastStoreStart() const { return m_lastStoreStart; }
    // Whether the server opened the file for the last store (its 1xx came), and the byte up to which that store
    // handed the file to the connection; what the server holds beyond it is not from that store.
    bool lastStoreOpened() const { return m_lastStoreOpened; }
    qint64 lastStorePassed() const { return m_lastStorePassed; }
    // A store about to start from `from`: nothing of it has reached the server yet.
    void forgetLastStore(qint64 from)
    {
        m_lastStoreOpened = false;
        m_lastStorePassed = from;
    }
    FtpSendMethod lastSendMethod() const { return m_data.lastSendMethod(); }
    // Waits as every operation does: the idle handler keeps running, and an abort ends the wait at once.
    void pause(std::chrono::milliseconds length);
    // Says "QUIT", waits briefly for the answer and closes.
    void quit() noexcept;
    void close() noexcept;
    // The running operation, or else the next wait, ends with FtpAbortedError after requestAbort().
    void requestAbort();
    void clearAbort();

private:
    // The options that count for the waits of the operation about to run.
    void applyOptions();
    void logIn();

    // TLS. The control connection's handshake decides on the certificate; each data connection resumes the control
    // connection's session and must show the same certificate.
    bool tlsDemanded() const;
    // "AUTH TLS" and the handshake; false when the server refuses and TLS is not demanded.
    bool negotiateTls();
    void startControlTls();
    // "PBSZ 0" and "PROT P" after the log-in.
    void protectData();

    // Data connections: opened for a transfer command, which must be answered with 1xx, and ended by reading the
    // final reply, which must be a completion.
    qint64 storeFrom(LocalSourceFile& source, const QString& remoteName, qint64 from);
    void openDataConnection(const QString& transferCommand, bool passive);
    // The reply to a command already sent; a failure on the way ends the session.
    FtpReply readPipelinedReply();
    // EPSV, and PASV (IPv4 only) when EPSV is refused or its port cannot be reached; PASV then stays for the session.
    // Once an EPSV of the session has led to a data connection, the transfer command goes in the same write as
    // EPSV; returns whether it was sent so.
    bool connectPassiveData(const QString& transferCommand);
    // EPSV and the transfer command together: the data connection made to the port named, or the session closed.
    // False where the server did not answer 229 (the transfer command's reply then read as well): EPSV as it stands.
    bool connectWithTransferCommand(const QString& transferCommand);
    // The port EPSV names; none when a server on IPv4 refuses it with 5xx.
    std::optional<quint16> extendedPassivePort();
    std::optional<quint16> extendedPassivePort(const FtpReply& reply);
    void listenForActiveData();
    void finishTransfer();
    // Calls the work handler; an abort it requested or a session it closed ends the transfer.
    void reportWork(qint64 sent);
    // Takes a reply the server sent while data still flows: a final one ends the transfer as a failure.
    void takeReplyDuringTransfer();

    // Drops the data connection at once, says "ABOR" and waits briefly for the answer, and closes.
    void abort() noexcept;

    const FtpClientOptions& m_options;
    const FtpClientEvents& m_events;
    FtpEventLoop m_loop;
    FtpControlChannel m_control;
    FtpDataChannel m_data;
    std::optional<TlsClientContext> m_tls;
    asio::steady_timer m_pauseTimer;
    PendingOp m_pause;
    QString m_acceptedFingerprint;
    asio::ip::address m_serverAddress;
    // PASV from here on: EPSV was refused, or its data connection failed.
    bool m_epsvRefused = false;
    // An EPSV of this session was answered with a port that took the data connection.
    bool m_epsvConnected = false;
    bool m_restartRefused = false;
    qint64 m_lastStoreStart = 0;
    bool m_lastStoreOpened = false;
    qint64 m_lastStorePassed = 0;
    std::optional<FtpFeatures> m_features;
    // A transfer command was accepted and its final reply has not been read yet: the control connection is out of
    // step, so a failure now ends the session.
    bool m_finalReplyPending = false;
};
