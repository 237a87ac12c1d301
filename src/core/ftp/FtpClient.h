#pragma once

#include "ftp/FtpReply.h"
#include "ftp/FtpReplyReader.h"

#include <QString>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QFile;

// A blocking FTP client for one control connection over IPv4: log-in, change of directory and binary store.
// Every operation runs on the calling thread and returns when it is done; failures are AppError descendants
// (FtpReplyError, FtpSocketError) or AppError with the client's own message. The work events are called on the
// same thread between the blocks of a transfer, with no socket operation of the client running, so a handler may
// process window events. A handler that throws ends the transfer; the client then closes its session.
class FtpClient
{
public:
    using WorkBeginHandler = std::function<void(qint64 workCountMax)>;
    using WorkHandler = std::function<void(qint64 workCount)>;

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

    void setOnWorkBegin(WorkBeginHandler handler) { m_onWorkBegin = std::move(handler); }
    void setOnWork(WorkHandler handler) { m_onWork = std::move(handler); }

    bool Connected() const { return m_control.is_open(); }
    // Opens the control connection, reads the greeting, logs in and selects binary transfers. On failure nothing
    // stays open.
    void Connect();
    // "CWD " and the directory text as given, empty included.
    void ChangeDir(const QString& directory);
    // Stores the whole local file under remoteName in the current remote directory, replacing a file of that name,
    // and returns once the server has confirmed it.
    void Put(const QString& localPath, const QString& remoteName);
    // Says "QUIT", waits briefly for the answer and closes. Never fails.
    void Disconnect() noexcept;

private:
    using Clock = std::chrono::steady_clock;
    using Deadline = std::optional<Clock::time_point>;

    // State of one asynchronous operation; the handlers only ever write here, so a pending operation never
    // refers to a stack frame.
    struct Pending {
        bool active = false;
        bool done = false;
        std::error_code error;
        std::size_t bytes = 0;
        void start() { *this = Pending { true, false, {}, 0 }; }
    };
    class BusyGuard;

    Deadline readDeadline() const;
    // Runs the event loop until `finished` holds; false when the deadline came first.
    bool runUntil(const std::function<bool()>& finished, Deadline deadline);
    void runUnlimited(const Pending& op);

    void requireConnected() const;
    void openControlConnection();
    void logIn();

    void startControlRead();
    // Waits for the pending control read and hands its bytes to the reply reader.
    void finishControlRead(Deadline deadline);
    FtpReply readReply(Deadline fixedDeadline = std::nullopt);
    void sendLine(const QString& line, Deadline fixedDeadline = std::nullopt);
    FtpReply exchange(const QString& command);
    FtpReply command(const QString& command, std::initializer_list<int> accepted);

    quint16 passiveDataPort();
    void openPassiveDataConnection();
    void listenForActiveDataConnection();
    void startAccept();
    void awaitActiveDataConnection();
    // Opens a regular file for reading; anything else (a pipe, a device, a folder) is refused without waiting.
    static void openLocalFile(QFile& file, const QString& localPath);
    // Sends the file to its end and returns the bytes sent.
    qint64 sendFileData(QFile& file, const QString& localPath);
    void writeDataBlock(const char* data, std::size_t size);
    void takeReplyDuringTransfer();

    void closeData() noexcept;
    void closeSession() noexcept;
    void drain() noexcept;

    QString m_host;
    quint16 m_port = 21;
    QString m_username;
    QString m_password;
    bool m_passive = false;
    int m_readTimeoutMs = 60000;
    WorkBeginHandler m_onWorkBegin;
    WorkHandler m_onWork;

    asio::io_context m_io;
    asio::ip::tcp::socket m_control;
    asio::ip::tcp::socket m_data;
    asio::ip::tcp::acceptor m_listener;
    asio::ip::address_v4 m_serverAddress;
    FtpReplyReader m_reader;
    std::array<char, 64 * 1024> m_controlBuffer {};
    Pending m_controlRead;
    Pending m_controlWrite;
    Pending m_dataOp;
    Pending m_accept;
    std::string m_commandBytes;
    std::unique_ptr<char[]> m_block;
    bool m_busy = false;
    bool m_epsvRefused = false;
    // STOR was accepted and its final reply has not been read yet: the control connection is out of step.
    bool m_finalReplyPending = false;
};
