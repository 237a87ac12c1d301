#pragma once

#include "ftp/FtpClientOptions.h"
#include "ftp/FtpEntryFacts.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpHashReply.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

class FtpSession;

// A blocking FTP client for one control connection over IPv4 or IPv6: log-in, change of directory and binary store.
// Every operation runs on the calling thread and returns when it is done; failures are AppError descendants
// with a type (and a kind) for each sort of failure (FtpReplyError, FtpSocketError, FtpConnectionLostError,
// FtpProtocolError, FtpTlsError, FtpLocalFileError, FtpUsageError, FtpAbortedError), or AppError for a missing
// host or port. The handlers (FtpClientEvents) may process window events; from inside one, a second operation is
// refused.
// Encryption is explicit TLS (AUTH TLS) or implicit TLS, TLS 1.2 or newer, with every data connection encrypted
// too. A server certificate is trusted when it verifies against the system's store for the host name, or when its
// SHA-256 fingerprint is the trusted one; otherwise the certificate question decides.
// The sockets and the event loop live behind FtpSession, so code that includes this header never compiles Asio.
class FtpClient
{
public:
    // Large blocks keep the system calls per byte low, a fixed buffer keeps memory flat for any file size.
    static constexpr std::size_t BlockSize = 256 * 1024;

    explicit FtpClient(FtpClientOptions options = {}, FtpClientEvents events = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void setOptions(FtpClientOptions options);
    const FtpClientOptions& options() const { return m_options; }
    void setEvents(FtpClientEvents events);
    const FtpClientEvents& events() const { return m_events; }

    bool connected() const;
    // The session runs over TLS.
    bool encrypted() const;
    // Opens the control connection, reads the greeting, logs in and selects binary transfers. On failure nothing
    // stays open. With a directory, changeDir(directory) follows, its command in the same write as the one before
    // (a round trip less on a far link); its failure, as changeDir's, leaves the session open.
    void connect(const QString& directory = {});
    // "CWD " and the directory text as given, empty included.
    void changeDir(const QString& directory);
    // The size the server gives for remoteName ("SIZE", valid under TYPE I); none when the server cannot tell
    // (500, 502, 504, 550).
    // (500, 502, 504, 550); `missing`, when given, is set for a 550 (no such file, or not one to tell of).
    std::optional<qint64> size(const QString& remoteName, bool* missing = nullptr);
    // What the server says it offers ("FEAT"), asked once a session.
    FtpFeatures features();
    // Whether a name of the current remote directory is a file or a folder, with its size and permission bits as far
    // as the server tells: "MLST" where offered, else "STAT" and, when that leaves it open, "CWD" into it and back.
    FtpEntryFacts entryFacts(const QString& remoteName);
    // The server's hash of a stored file with the algorithm ("HASH", or "XSHA256" and its kin); the answer may take
    // `wait`, since the server reads the whole file first. FtpReplyError when refused.
    FtpHashAnswer hash(const QString& remoteName, FtpHashAlgorithm algorithm, std::chrono::milliseconds wait);
    // Sets a file's permission bits ("SITE CHMOD").
    void changeMode(const QString& remoteName, int mode);
    // Renames a file of the current remote directory ("RNFR", then "RNTO"); FtpReplyError with the refusing
    // command's verb and code when the server refuses either.
    void rename(const QString& from, const QString& to);
    // Deletes a file of the current remote directory ("DELE").
    void remove(const QString& remoteName);
    // Stores the whole local file under remoteName in the current remote directory, replacing a file of that name,
    // and returns the bytes sent once the server has confirmed it.
    // With resumeFrom between 0 and the local size, the server's copy is taken to hold the file's first resumeFrom
    // bytes and only the rest is sent ("REST"); a server that refuses that gets the whole file, and no restart for
    // the rest of the session. Returns the size of the file on the server: the bytes sent plus the restart offset.
    qint64 store(const QString& localPath, const QString& remoteName, qint64 resumeFrom = 0);
    // The byte the last store began at: 0, or the restart offset the server took.
    qint64 lastStoreStart() const;
    // Whether the server opened the file for the last store (answered it with 1xx), and the byte up to which that
    // store handed the file over, also when it failed: beyond it, what the server holds is not from that store.
    bool lastStoreOpened() const;
    qint64 lastStorePassed() const;
    // The TLS version the control connection agreed ("TLSv1.3"); empty without TLS.
    QString tlsVersion() const;
    // Waits `length` with the handlers running as in any operation; an abort requested meanwhile ends it with
    // FtpAbortedError at once. For the pause before a new attempt.
    void pause(std::chrono::milliseconds length);
    // Says "QUIT", waits briefly for the answer and closes. Never fails. From inside a handler of a running
    // operation it closes at once and that operation ends with FtpAbortedError.
    void disconnect() noexcept;
    // Ends the running operation at once, callable from any handler: the data connection is dropped, "ABOR" sent
    // with a short wait for the answer, the session closed, and the operation throws FtpAbortedError. Requested
    // while nothing runs, it ends the next operation, unless a connect comes first.
    void requestAbort();
    // The way the last transfer that took a step went.
    FtpSendMethod lastSendMethod() const;

private:
    class BusyGuard;

    void requireConnected() const;

    FtpClientOptions m_options;
    FtpClientEvents m_events;
    // Reads the options and handlers above through const references, at the time of use.
    std::unique_ptr<FtpSession> m_session;
    bool m_busy = false;
};
