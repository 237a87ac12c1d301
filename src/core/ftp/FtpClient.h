#pragma once

#include "ftp/FtpTlsMode.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class FtpSession;
class ServerCertificate;

// A blocking FTP client for one control connection over IPv4: log-in, change of directory and binary store.
// Every operation runs on the calling thread and returns when it is done; failures are AppError descendants
// (FtpReplyError, FtpSocketError, FtpTlsError) or AppError with the client's own message. The work events are called
// on the same thread between the blocks of a transfer, with no socket operation of the client running, so a handler
// may process window events; so is the idle handler during every wait. A handler that throws ends the operation; the
// client then closes its session.
// Encryption is explicit TLS (AUTH TLS) or implicit TLS, TLS 1.2 or newer, with every data connection encrypted
// too. A server certificate is trusted when it verifies against the system's store for the host name, or when its
// SHA-256 fingerprint is the trusted one; otherwise the certificate check decides, and without one it is refused.
// The sockets and the event loop live in FtpSession, so code that includes this header never compiles Asio.
class FtpClient
{
public:
    using WorkBeginHandler = std::function<void(qint64 workCountMax)>;
    using WorkHandler = std::function<void(qint64 workCount)>;
    using IdleHandler = std::function<void()>;
    // Asked about a certificate nothing else vouches for; `changed` is true when a trusted fingerprint was set.
    // Returns true to trust it for this session.
    using CertificateCheck = std::function<bool(const ServerCertificate& certificate, bool changed)>;

    // Large blocks keep the system calls per byte low, a fixed buffer keeps memory flat for any file size.
    static constexpr std::size_t BlockSize = 256 * 1024;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    QString Host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    quint16 Port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    QString Username() const { return m_username; }
    void setUsername(const QString& username) { m_username = username; }
    QString Password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }
    bool Passive() const { return m_passive; }
    void setPassive(bool passive) { m_passive = passive; }
    // Milliseconds any step may wait without the peer moving (0 or less: no limit); the TCP connect of the
    // control connection has no limit of its own.
    int ReadTimeout() const { return m_readTimeoutMs; }
    void setReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds; }
    // WhenOffered unless set. A trusted fingerprint makes TLS required: a server that knew TLS before must not
    // lose it unnoticed.
    FtpTlsMode TlsMode() const { return m_tlsMode; }
    void setTlsMode(FtpTlsMode mode) { m_tlsMode = mode; }
    // The fingerprint data.ini keeps (hex, any case, colons allowed); empty when none is stored.
    QString TrustedFingerprint() const { return m_trustedFingerprint; }
    void setTrustedFingerprint(const QString& fingerprint) { m_trustedFingerprint = fingerprint; }
    void setCertificateCheck(CertificateCheck check) { m_certificateCheck = std::move(check); }

    // Called once a store has its data connection, with the size of the local file. The window registers it but
    // follows the size its scan found; it stays for callers that have no size of their own.
    void setOnWorkBegin(WorkBeginHandler handler) { m_onWorkBegin = std::move(handler); }
    // Called with the bytes sent so far, once for each BlockSize bytes of a transfer and at its end.
    void setOnWork(WorkHandler handler) { m_onWork = std::move(handler); }
    // Called at least every 50 ms while the client waits (name lookup, connect, replies, data connections, data
    // writes), so that a window can stay alive during a blocking operation.
    void setOnIdle(IdleHandler handler) { m_onIdle = std::move(handler); }

    bool Connected() const;
    // The session runs over TLS.
    bool Encrypted() const;
    // Opens the control connection, reads the greeting, logs in and selects binary transfers. On failure nothing
    // stays open.
    void Connect();
    // "CWD " and the directory text as given, empty included.
    void ChangeDir(const QString& directory);
    // The size the server gives for remoteName ("SIZE", valid under TYPE I); none when the server cannot tell
    // (500, 502, 504, 550).
    std::optional<qint64> Size(const QString& remoteName);
    // Stores the whole local file under remoteName in the current remote directory, replacing a file of that name,
    // and returns the bytes sent once the server has confirmed it.
    qint64 Put(const QString& localPath, const QString& remoteName);
    // Says "QUIT", waits briefly for the answer and closes. Never fails. From inside a handler of a running
    // operation it closes at once and that operation ends with FtpAbortedError.
    void Disconnect() noexcept;
    // Ends the running operation at once, callable from any handler: the data connection is dropped, "ABOR" sent
    // with a short wait for the answer, the session closed, and the operation throws FtpAbortedError. Requested
    // while nothing runs, it ends the next operation, unless a Connect comes first.
    void requestAbort();

private:
    friend class FtpSession;
    class ServerCertificate;
    class BusyGuard;

    void requireConnected() const;

    QString m_host;
    quint16 m_port = 21;
    QString m_username;
    QString m_password;
    bool m_passive = false;
    int m_readTimeoutMs = 60000;
    FtpTlsMode m_tlsMode = FtpTlsMode::WhenOffered;
    QString m_trustedFingerprint;
    CertificateCheck m_certificateCheck;
    WorkBeginHandler m_onWorkBegin;
    WorkHandler m_onWork;
    IdleHandler m_onIdle;

    std::unique_ptr<FtpSession> m_session;
    bool m_busy = false;
};
