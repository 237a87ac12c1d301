#include "ftp/FtpClient.h"

#include "base/AppError.h"
#include "ftp/FtpDataAddress.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <stdexcept>
#include <vector>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace
{
// A line break or NUL inside an argument would end the command early and let the rest act as a command of its own.
void requireSingleLine(const QString& value, const QString& what)
{
    for (const QChar c : value)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            throw AppError(QStringLiteral("The %1 must not contain line breaks or NUL characters.").arg(what));
}

void throwIfFailed(const std::error_code& error)
{
    if (error == asio::error::eof)
        throw AppError(QStringLiteral("Connection Closed Gracefully."));
    if (error)
        throw FtpSocketError(error);
}

QString shortened(const QString& text)
{
    constexpr qsizetype shown = 80;
    return text.size() > shown ? text.left(shown) + QStringLiteral("...") : text;
}
} // namespace

class FtpClient::BusyGuard
{
public:
    explicit BusyGuard(FtpClient& client)
        : m_client(client)
    {
        // The window may let its user start a second operation from inside a work event; the first one owns the
        // connection until it returns.
        if (client.m_busy)
            throw AppError(QStringLiteral("The FTP client is busy with another operation."));
        client.m_busy = true;
    }
    ~BusyGuard() { m_client.m_busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    FtpClient& m_client;
};

FtpClient::FtpClient()
    : m_control(m_io)
    , m_data(m_io)
    , m_listener(m_io)
{
}

FtpClient::~FtpClient()
{
    closeSession();
}

FtpClient::Deadline FtpClient::readDeadline() const
{
    if (m_readTimeoutMs <= 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(m_readTimeoutMs);
}

bool FtpClient::runUntil(const std::function<bool()>& finished, Deadline deadline)
{
    m_io.restart();
    while (!finished()) {
        const std::size_t ran = deadline ? m_io.run_one_until(*deadline) : m_io.run_one();
        if (ran > 0 || finished())
            continue;
        if (m_io.stopped())
            throw std::logic_error("FtpClient waits for an operation that was never started");
        return false;
    }
    return true;
}

void FtpClient::runUnlimited(const Pending& op)
{
    runUntil([&op] { return op.done; }, std::nullopt);
}

void FtpClient::requireConnected() const
{
    if (!m_control.is_open())
        throw AppError(QStringLiteral("Not connected."));
}

void FtpClient::Connect()
{
    BusyGuard busy(*this);
    if (m_control.is_open())
        throw AppError(QStringLiteral("Already connected."));
    if (m_host.isEmpty())
        throw AppError(QStringLiteral("A Host is required"));
    if (m_port == 0)
        throw AppError(QStringLiteral("A Port is required"));
    requireSingleLine(m_username, QStringLiteral("user name"));
    requireSingleLine(m_password, QStringLiteral("password"));

    try {
        openControlConnection();
        FtpReply greeting = readReply();
        while (greeting.code == 120)
            greeting = readReply();
        if (!greeting.isPositiveCompletion())
            throw FtpReplyError(greeting.code, greeting.text);
        logIn();
        // Files must arrive byte for byte; ASCII type would let the server rewrite line ends.
        command(QStringLiteral("TYPE I"), { 200 });
    } catch (...) {
        closeSession();
        throw;
    }
}

void FtpClient::openControlConnection()
{
    std::vector<tcp::endpoint> endpoints;
    std::error_code error;
    const std::string host = m_host.toStdString();
    const auto address = asio::ip::make_address_v4(host, error);
    if (!error) {
        endpoints.emplace_back(address, m_port);
    } else {
        tcp::resolver resolver(m_io);
        const auto results
            = resolver.resolve(tcp::v4(), host, std::to_string(m_port), tcp::resolver::numeric_service, error);
        if (error)
            throw FtpSocketError(error);
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
    }

    m_reader.clear();
    m_epsvRefused = false;
    m_finalReplyPending = false;
    m_controlWrite.start();
    asio::async_connect(m_control, endpoints, [this](const std::error_code& e, const tcp::endpoint&) {
        m_controlWrite.active = false;
        m_controlWrite.done = true;
        m_controlWrite.error = e;
    });
    runUnlimited(m_controlWrite);
    const Pending connect = m_controlWrite;
    m_controlWrite = {};
    throwIfFailed(connect.error);

    const auto peer = m_control.remote_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    m_serverAddress = peer.address().to_v4();
}

void FtpClient::logIn()
{
    FtpReply reply = exchange(QStringLiteral("USER ") + m_username);
    if (reply.code == 331)
        reply = exchange(QStringLiteral("PASS ") + m_password);
    if (reply.code != 230 && reply.code != 202)
        throw FtpReplyError(reply.code, reply.text);
}

void FtpClient::ChangeDir(const QString& directory)
{
    BusyGuard busy(*this);
    requireSingleLine(directory, QStringLiteral("directory name"));
    requireConnected();
    command(QStringLiteral("CWD ") + directory, { 200, 250, 257 });
}

void FtpClient::startControlRead()
{
    if (m_controlRead.active || m_controlRead.done)
        return;
    m_controlRead.start();
    m_control.async_read_some(asio::buffer(m_controlBuffer), [this](const std::error_code& e, std::size_t n) {
        m_controlRead.active = false;
        m_controlRead.done = true;
        m_controlRead.error = e;
        m_controlRead.bytes = n;
    });
}

void FtpClient::finishControlRead(Deadline deadline)
{
    startControlRead();
    if (!runUntil([this] { return m_controlRead.done; }, deadline))
        throw AppError(QStringLiteral("Read timed out."));
    const Pending read = m_controlRead;
    m_controlRead = {};
    throwIfFailed(read.error);
    m_reader.append(std::string_view(m_controlBuffer.data(), read.bytes));
}

FtpReply FtpClient::readReply(Deadline fixedDeadline)
{
    while (true) {
        if (auto reply = m_reader.takeReply())
            return *reply;
        finishControlRead(fixedDeadline ? fixedDeadline : readDeadline());
    }
}

void FtpClient::sendLine(const QString& line, Deadline fixedDeadline)
{
    m_commandBytes = line.toStdString() + "\r\n";
    m_controlWrite.start();
    asio::async_write(m_control, asio::buffer(m_commandBytes), [this](const std::error_code& e, std::size_t n) {
        m_controlWrite.active = false;
        m_controlWrite.done = true;
        m_controlWrite.error = e;
        m_controlWrite.bytes = n;
    });
    if (!runUntil([this] { return m_controlWrite.done; }, fixedDeadline ? fixedDeadline : readDeadline()))
        throw AppError(QStringLiteral("Write timed out."));
    const Pending write = m_controlWrite;
    m_controlWrite = {};
    throwIfFailed(write.error);
}

FtpReply FtpClient::exchange(const QString& command)
{
    try {
        sendLine(command);
        return readReply();
    } catch (...) {
        // Whatever failed here left the reply stream at an unknown point: the session cannot go on.
        closeSession();
        throw;
    }
}

FtpReply FtpClient::command(const QString& command, std::initializer_list<int> accepted)
{
    FtpReply reply = exchange(command);
    for (const int code : accepted)
        if (reply.code == code)
            return reply;
    throw FtpReplyError(reply.code, reply.text);
}

void FtpClient::Put(const QString& localPath, const QString& remoteName)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, QStringLiteral("remote file name"));
    requireConnected();
    QFile file;
    openLocalFile(file, localPath);
    const qint64 sizeAtOpen = file.size();
    const QDateTime changedAtOpen = file.fileTime(QFileDevice::FileModificationTime);

    try {
        if (m_passive)
            openPassiveDataConnection();
        else
            listenForActiveDataConnection();
        const FtpReply reply = exchange(QStringLiteral("STOR ") + remoteName);
        if (!reply.isPreliminary())
            throw FtpReplyError(reply.code, reply.text);
    } catch (...) {
        closeData();
        throw;
    }

    m_finalReplyPending = true;
    try {
        if (!m_passive)
            awaitActiveDataConnection();
        if (m_onWorkBegin)
            m_onWorkBegin(file.size());
        const qint64 sent = sendFileData(file, localPath);

        std::error_code ignored;
        m_data.shutdown(asio::socket_base::shutdown_send, ignored);
        closeData();
        FtpReply reply = readReply();
        while (reply.isPreliminary())
            reply = readReply();
        m_finalReplyPending = false;
        if (!reply.isPositiveCompletion())
            throw FtpReplyError(reply.code, reply.text);
        // A file rewritten while it was read arrives torn: part old, part new content, or cut short. The server
        // has taken it, but it must not pass for a copy of the file.
        if (sent != sizeAtOpen || file.size() != sent
            || file.fileTime(QFileDevice::FileModificationTime) != changedAtOpen)
            throw AppError(QStringLiteral("The file \"%1\" changed while it was being sent.")
                               .arg(QDir::toNativeSeparators(localPath)));
    } catch (...) {
        // Without the final reply the control connection is out of step with the server, so the session ends;
        // after a reply it can go on.
        if (m_finalReplyPending)
            closeSession();
        else
            closeData();
        throw;
    }
}

void FtpClient::openLocalFile(QFile& file, const QString& localPath)
{
    const auto refuse = [&localPath](const QString& reason) {
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(localPath), reason));
    };
#ifdef Q_OS_WIN
    file.setFileName(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        refuse(file.errorString());
#else
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; the check on the open descriptor
    // then turns away pipes, devices and folders, whatever replaced the file since the scan saw it.
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)) + u'.');
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(QStringLiteral("It is not a regular file."));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(file.errorString());
    }
#endif
}

qint64 FtpClient::sendFileData(QFile& file, const QString& localPath)
{
    if (!m_block)
        m_block = std::make_unique<char[]>(BlockSize);
    // The server may answer while data still flows (a full disk, a dropped transfer): watch for it.
    startControlRead();
    qint64 sent = 0;
    while (true) {
        const qint64 got = file.read(m_block.get(), qint64(BlockSize));
        if (got < 0)
            throw AppError(QStringLiteral("Cannot read file \"%1\". %2")
                               .arg(QDir::toNativeSeparators(localPath), file.errorString()));
        if (got == 0) {
            // A reply that came in while the last block went out is still early.
            m_io.restart();
            m_io.poll();
            if (m_controlRead.done)
                takeReplyDuringTransfer();
            return sent;
        }
        writeDataBlock(m_block.get(), std::size_t(got));
        sent += got;
        if (m_onWork)
            m_onWork(sent);
        if (!m_control.is_open())
            throw AppError(QStringLiteral("The connection was closed during the transfer."));
    }
}

void FtpClient::writeDataBlock(const char* data, std::size_t size)
{
    std::size_t offset = 0;
    while (offset < size) {
        m_dataOp.start();
        m_data.async_write_some(
            asio::buffer(data + offset, size - offset), [this](const std::error_code& e, std::size_t n) {
                m_dataOp.active = false;
                m_dataOp.done = true;
                m_dataOp.error = e;
                m_dataOp.bytes = n;
            });
        const Deadline deadline = readDeadline();
        while (!m_dataOp.done) {
            if (!runUntil([this] { return m_dataOp.done || m_controlRead.done; }, deadline))
                throw AppError(QStringLiteral("Write timed out."));
            if (m_controlRead.done)
                takeReplyDuringTransfer();
        }
        const Pending write = m_dataOp;
        m_dataOp = {};
        if (write.error)
            throw FtpSocketError(write.error);
        offset += write.bytes;
    }
}

void FtpClient::takeReplyDuringTransfer()
{
    finishControlRead(std::nullopt);
    while (auto reply = m_reader.takeReply()) {
        if (reply->isPreliminary())
            continue;
        m_finalReplyPending = false;
        // A server cannot have the whole file before the data connection is closed, so a success now is false.
        if (reply->isPositiveCompletion())
            throw AppError(QStringLiteral("The server reported the file stored before all of it was sent."));
        throw FtpReplyError(reply->code, reply->text);
    }
    startControlRead();
}

quint16 FtpClient::passiveDataPort()
{
    if (!m_epsvRefused) {
        const FtpReply reply = exchange(QStringLiteral("EPSV"));
        if (reply.code == 229) {
            if (const auto port = parseEpsvReply(reply.text))
                return *port;
            throw AppError(QStringLiteral("The server's answer to EPSV names no port: %1").arg(shortened(reply.text)));
        }
        if (reply.code / 100 != 5)
            throw FtpReplyError(reply.code, reply.text);
        m_epsvRefused = true;
    }
    const FtpReply reply = command(QStringLiteral("PASV"), { 227 });
    const auto address = parsePasvReply(reply.text);
    if (!address)
        throw AppError(QStringLiteral("The server's answer to PASV names no address: %1").arg(shortened(reply.text)));
    return address->port;
}

void FtpClient::openPassiveDataConnection()
{
    // The data connection goes to the server this session talks to, whatever address the server names: a named
    // address may be unreachable behind NAT, or point the upload at a third host.
    const tcp::endpoint endpoint(m_serverAddress, passiveDataPort());
    m_dataOp.start();
    m_data.async_connect(endpoint, [this](const std::error_code& e) {
        m_dataOp.active = false;
        m_dataOp.done = true;
        m_dataOp.error = e;
    });
    if (!runUntil([this] { return m_dataOp.done; }, readDeadline()))
        throw FtpSocketError(10060, QStringLiteral("Connection timed out."));
    const Pending connect = m_dataOp;
    m_dataOp = {};
    if (connect.error)
        throw FtpSocketError(connect.error);
}

void FtpClient::listenForActiveDataConnection()
{
    std::error_code error;
    const auto local = m_control.local_endpoint(error);
    if (!error)
        m_listener.open(tcp::v4(), error);
    if (!error)
        m_listener.bind(tcp::endpoint(local.address(), 0), error);
    if (!error)
        m_listener.listen(1, error);
    const auto listening = error ? tcp::endpoint() : m_listener.local_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    startAccept();
    FtpHostPort announced;
    announced.host = local.address().to_v4().to_bytes();
    announced.port = listening.port();
    command(QStringLiteral("PORT ") + formatPortArgument(announced), { 200 });
}

void FtpClient::startAccept()
{
    m_accept.start();
    m_listener.async_accept([this](const std::error_code& e, tcp::socket peer) {
        if (!e) {
            std::error_code ignored;
            const auto from = peer.remote_endpoint(ignored);
            if (ignored || from.address() != asio::ip::address(m_serverAddress)) {
                // Only the server may deliver the data; anyone else is turned away and the wait goes on.
                peer.close(ignored);
                startAccept();
                return;
            }
            m_data = std::move(peer);
            m_listener.close(ignored);
        }
        m_accept.active = false;
        m_accept.done = true;
        m_accept.error = e;
    });
}

void FtpClient::awaitActiveDataConnection()
{
    if (!runUntil([this] { return m_accept.done; }, readDeadline()))
        throw AppError(QStringLiteral("The server did not open the data connection in time."));
    const Pending accept = m_accept;
    m_accept = {};
    if (accept.error)
        throw FtpSocketError(accept.error);
}

void FtpClient::Disconnect() noexcept
{
    // Called from a work event of a running operation: drop the connection, that operation then fails.
    if (m_busy || !m_control.is_open()) {
        closeSession();
        return;
    }
    try {
        const auto deadline = Clock::now() + 100ms;
        sendLine(QStringLiteral("QUIT"), deadline);
        readReply(deadline);
    } catch (...) {
        // The session ends either way.
    }
    closeSession();
}

void FtpClient::closeData() noexcept
{
    std::error_code ignored;
    if (m_data.is_open())
        m_data.close(ignored);
    if (m_listener.is_open())
        m_listener.close(ignored);
    drain();
    m_dataOp = {};
    m_accept = {};
}

void FtpClient::closeSession() noexcept
{
    std::error_code ignored;
    if (m_control.is_open())
        m_control.close(ignored);
    closeData();
    m_controlRead = {};
    m_controlWrite = {};
    m_reader.clear();
    m_finalReplyPending = false;
}

void FtpClient::drain() noexcept
{
    // Closing a socket completes its pending operations as cancelled; run those handlers now so that none is
    // left to fire into a later operation.
    m_io.restart();
    while (m_io.poll() > 0) { }
}
