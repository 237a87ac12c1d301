#include "ftp/FtpSession.h"

#include "base/AppError.h"
#include "ftp/CertificateTrust.h"
#include "ftp/FileSender.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpDataAddress.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSizeReply.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"
#include "ftp/LocalSourceFile.h"

#include <asio/connect.hpp>

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace
{
const FtpTimeout readTimeout { "Read timed out." };
const FtpTimeout writeTimeout { "Write timed out." };
const FtpTimeout connectTimeout { "Connection timed out.", 10060 };
const FtpTimeout acceptTimeout { "The server did not open the data connection in time." };
const FtpTimeout noTimeout { "" };

QString shortened(const QString& text)
{
    constexpr qsizetype shown = 80;
    return text.size() > shown ? text.left(shown) + QStringLiteral("...") : text;
}
} // namespace

FtpSession::FtpSession(const FtpClientOptions& options, const FtpClientEvents& events)
    : m_options(options)
    , m_events(events)
    , m_resolver(m_loop.context())
    , m_control(m_loop.context())
    , m_data(m_loop.context())
    , m_listener(m_loop.context())
{
    m_loop.setOnIdle([this] {
        if (m_events.idle)
            m_events.idle();
    });
    m_loop.setOnAbort([this] { abort(); });
}

FtpSession::~FtpSession()
{
    close();
}

void FtpSession::requestAbort()
{
    m_loop.requestAbort();
}

void FtpSession::clearAbort()
{
    m_loop.clearAbort();
}

FtpDeadline FtpSession::readDeadline() const
{
    const int milliseconds = m_options.readTimeoutMs;
    if (milliseconds <= 0)
        return std::nullopt;
    return FtpClock::now() + std::chrono::milliseconds(milliseconds);
}

void FtpSession::open()
{
    try {
        connectControl();
        const FtpTlsMode mode = m_options.tlsMode;
        if (mode == FtpTlsMode::Implicit)
            startControlTls();
        FtpReply greeting = readReply();
        while (greeting.code == 120)
            greeting = readReply();
        if (!greeting.isPositiveCompletion())
            throw FtpReplyError(greeting.code, greeting.text);
        const bool encrypted = mode == FtpTlsMode::Implicit || (mode != FtpTlsMode::Never && negotiateTls());
        logIn();
        if (encrypted)
            protectData();
        // Files must arrive byte for byte; ASCII type would let the server rewrite line ends.
        command(QStringLiteral("TYPE I"), { 200 });
    } catch (...) {
        close();
        throw;
    }
}

void FtpSession::connectControl()
{
    m_reader.clear();
    m_epsvRefused = false;
    m_finalReplyPending = false;

    m_connect.start();
    // A lookup cannot be stopped, only its answer ignored: one that a closed session left behind may still come in.
    const unsigned lookup = ++m_lookup;
    m_resolver.async_resolve(tcp::v4(), m_options.host.toStdString(), std::to_string(m_options.port),
        tcp::resolver::numeric_service, [this, lookup](const std::error_code& e, tcp::resolver::results_type results) {
            if (lookup != m_lookup)
                return;
            m_resolved = std::move(results);
            m_connect.complete(e);
        });
    m_loop.awaitOp(m_connect, std::nullopt, noTimeout);

    m_connect.start();
    asio::async_connect(m_control.socket(), m_resolved, m_connect.completion());
    m_loop.awaitOp(m_connect, std::nullopt, noTimeout);
    m_resolved = {};

    std::error_code error;
    const auto peer = m_control.socket().remote_endpoint(error);
    if (error)
        throw FtpSocketError(error);
    m_serverAddress = peer.address().to_v4();
}

bool FtpSession::tlsDemanded() const
{
    return m_options.tlsMode != FtpTlsMode::WhenOffered || !m_options.trustedFingerprint.trimmed().isEmpty();
}

bool FtpSession::negotiateTls()
{
    const FtpReply reply = exchange(QStringLiteral("AUTH TLS"));
    if (reply.code == 234) {
        // Bytes after the 234 came in clear; taken as replies inside TLS they would be a stranger's words.
        if (m_reader.bufferedBytes() > 0)
            throw FtpTlsError(FtpTlsError::Kind::NotOffered, QStringLiteral("Text followed the answer to AUTH TLS."));
        startControlTls();
        return true;
    }
    if (reply.code / 100 == 4 || reply.code / 100 == 5) {
        if (!tlsDemanded())
            return false;
        quit();
        throw FtpTlsError(FtpTlsError::Kind::NotOffered, QString::number(reply.code) + u' ' + reply.text);
    }
    throw FtpReplyError(reply.code, reply.text);
}

void FtpSession::protectData()
{
    // No buffer size on a stream, and every transfer encrypted; a server that will not encrypt data gets none.
    for (const QString& line : { QStringLiteral("PBSZ 0"), QStringLiteral("PROT P") }) {
        const FtpReply reply = exchange(line);
        if (reply.code != 200)
            throw FtpTlsError(FtpTlsError::Kind::NotOffered, QString::number(reply.code) + u' ' + reply.text);
    }
}

void FtpSession::startControlTls()
{
    if (!m_tls)
        m_tls.emplace();
    m_acceptedFingerprint.clear();
    m_control.beginTls(m_tls->get());
    try {
        handshake(m_control, nullptr);
    } catch (const FtpTlsError& e) {
        // A server that answers the handshake with anything but TLS does not speak it.
        throw FtpTlsError(FtpTlsError::Kind::NotOffered, e.message());
    }
    SSL* ssl = m_control.tlsHandle();
    const QByteArray der = TlsClientContext::peerCertificate(ssl);
    if (der.isEmpty())
        throw FtpTlsError(FtpTlsError::Kind::Handshake, QStringLiteral("The server showed no certificate."));
    const ServerCertificate certificate = ServerCertificate::fromDer(der);
    CertificateTrust trust;
    trust.setStoredFingerprint(m_options.trustedFingerprint);
    trust.setQuestion(m_events.certificateQuestion);
    trust.check(certificate, TlsClientContext::verified(ssl));
    m_acceptedFingerprint = certificate.fingerprint();
}

void FtpSession::startDataTls()
{
    SSL_SESSION* session = SSL_get1_session(m_control.tlsHandle());
    m_data.beginTls(m_tls->get());
    try {
        handshake(m_data, session);
    } catch (...) {
        SSL_SESSION_free(session);
        throw;
    }
    SSL_SESSION_free(session);
    if (ServerCertificate::fromDer(TlsClientContext::peerCertificate(m_data.tlsHandle())).fingerprint()
        != m_acceptedFingerprint)
        throw FtpTlsError(FtpTlsError::Kind::DataCertificate, {});
}

void FtpSession::handshake(FtpStream& stream, SSL_SESSION* resume)
{
    TlsClientContext::prepare(stream.tlsHandle(), m_options.host.toStdString(), resume);
    PendingOp& op = &stream == &m_control ? m_controlWrite : m_dataOp;
    op.start();
    stream.asyncHandshake(op.completion());
    try {
        m_loop.awaitOp(op, readDeadline(), readTimeout);
    } catch (const FtpTlsError& e) {
        throw FtpTlsError(FtpTlsError::Kind::Handshake, e.message());
    } catch (const FtpSocketError& e) {
        throw FtpTlsError(FtpTlsError::Kind::Handshake, e.message());
    }
}

void FtpSession::shutdownDataTls()
{
    m_dataOp.start();
    m_data.asyncShutdownTls(m_dataOp.completion());
    startControlRead();
    // No answer to close_notify by the read timeout is no failure: the data is out, and the final reply tells
    // whether it arrived.
    const FtpDeadline deadline = readDeadline();
    m_loop.waitFor([&] { return m_dataOp.done || m_controlRead.done || (deadline && FtpClock::now() >= *deadline); },
        std::nullopt, noTimeout);
}

void FtpSession::logIn()
{
    FtpReply reply = exchange(QStringLiteral("USER ") + m_options.user);
    if (reply.code == 331)
        reply = exchange(QStringLiteral("PASS ") + m_options.password);
    if (reply.code != 230 && reply.code != 202)
        throw FtpReplyError(reply.code, reply.text);
}

void FtpSession::changeDir(const QString& directory)
{
    command(QStringLiteral("CWD ") + directory, { 200, 250, 257 });
}

std::optional<qint64> FtpSession::size(const QString& remoteName)
{
    const FtpReply reply = exchange(QStringLiteral("SIZE ") + remoteName);
    switch (reply.code) {
    case 213:
        if (const auto value = parseSizeReply(reply.text))
            return value;
        throw AppError(QStringLiteral("The server's answer to SIZE is not a size: %1").arg(shortened(reply.text)));
    case 500:
    case 502:
    case 504:
    case 550:
        // The server does not know the command or cannot tell this file's size.
        return std::nullopt;
    default:
        throw FtpReplyError(reply.code, reply.text);
    }
}

void FtpSession::sendLine(const QString& line, FtpDeadline fixedDeadline)
{
    m_commandBytes = line.toStdString() + "\r\n";
    const FtpDeadline deadline = fixedDeadline ? fixedDeadline : readDeadline();
    std::size_t sent = 0;
    while (sent < m_commandBytes.size()) {
        m_controlWrite.start();
        m_control.asyncWriteSome(asio::buffer(m_commandBytes) + sent, m_controlWrite.completion());
        sent += m_loop.awaitOp(m_controlWrite, deadline, writeTimeout);
    }
}

void FtpSession::startControlRead()
{
    if (m_controlRead.active || m_controlRead.done)
        return;
    m_controlRead.start();
    m_control.asyncReadSome(asio::buffer(m_controlBuffer), m_controlRead.completion());
}

void FtpSession::receiveControl(FtpDeadline deadline)
{
    startControlRead();
    const std::size_t received = m_loop.awaitOp(m_controlRead, deadline, readTimeout);
    m_reader.append(std::string_view(m_controlBuffer.data(), received));
}

FtpReply FtpSession::readReply(FtpDeadline fixedDeadline)
{
    while (true) {
        if (auto reply = m_reader.takeReply())
            return *reply;
        receiveControl(fixedDeadline ? fixedDeadline : readDeadline());
    }
}

FtpReply FtpSession::exchange(const QString& command)
{
    try {
        sendLine(command);
        return readReply();
    } catch (...) {
        close();
        throw;
    }
}

FtpReply FtpSession::command(const QString& command, std::initializer_list<int> accepted)
{
    FtpReply reply = exchange(command);
    for (const int code : accepted)
        if (reply.code == code)
            return reply;
    throw FtpReplyError(reply.code, reply.text);
}

qint64 FtpSession::store(const QString& localPath, const QString& remoteName)
{
    LocalSourceFile source(localPath);
    openDataConnection(QStringLiteral("STOR ") + remoteName, m_options.passive);
    qint64 sent = 0;
    try {
        if (m_events.workBegin)
            m_events.workBegin(source.sizeAtOpen());
        m_loop.throwIfAborted();
        sent = sendFileData(source);
        finishTransfer();
    } catch (...) {
        // Without the final reply the control connection is out of step with the server, so the session ends;
        // after a reply it can go on.
        if (m_finalReplyPending)
            close();
        else
            closeData();
        throw;
    }
    source.requireUnchanged(sent);
    return sent;
}

void FtpSession::openDataConnection(const QString& transferCommand, bool passive)
{
    try {
        if (passive)
            connectPassiveData();
        else
            listenForActiveData();
        const FtpReply reply = exchange(transferCommand);
        if (!reply.isPreliminary())
            throw FtpReplyError(reply.code, reply.text);
    } catch (...) {
        closeData();
        throw;
    }
    m_finalReplyPending = true;
    try {
        if (!passive)
            awaitActiveData();
        // Only now: some servers reset a data connection whose handshake comes before their 1xx answer.
        if (m_control.isTls())
            startDataTls();
    } catch (...) {
        close();
        throw;
    }
}

void FtpSession::finishTransfer()
{
    if (m_data.isTls())
        shutdownDataTls();
    else
        m_data.shutdownSend();
    closeData();
    FtpReply reply = readReply();
    while (reply.isPreliminary())
        reply = readReply();
    m_finalReplyPending = false;
    if (!reply.isPositiveCompletion())
        throw FtpReplyError(reply.code, reply.text);
}

quint16 FtpSession::passiveDataPort()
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

void FtpSession::connectPassiveData()
{
    // The data connection goes to the server this session talks to, whatever address the server names: a named
    // address may be unreachable behind NAT, or point the upload at a third host.
    const tcp::endpoint endpoint(m_serverAddress, passiveDataPort());
    m_dataOp.start();
    m_data.socket().async_connect(endpoint, m_dataOp.completion());
    m_loop.awaitOp(m_dataOp, readDeadline(), connectTimeout);
}

void FtpSession::listenForActiveData()
{
    std::error_code error;
    const auto local = m_control.socket().local_endpoint(error);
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

void FtpSession::startAccept()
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
            m_data.socket() = std::move(peer);
            m_listener.close(ignored);
        }
        m_accept.complete(e);
    });
}

void FtpSession::awaitActiveData()
{
    m_loop.awaitOp(m_accept, readDeadline(), acceptTimeout);
}

qint64 FtpSession::sendFileData(LocalSourceFile& source)
{
    if (!m_block)
        m_block = std::make_unique<char[]>(FtpClient::BlockSize);
    FileSender sender(source, m_data, m_block.get(), FtpClient::BlockSize);
    // The server may answer while data still flows (a full disk, a dropped transfer): watch for it.
    startControlRead();
    constexpr qint64 block = qint64(FtpClient::BlockSize);
    qint64 sent = 0;
    qint64 reported = 0;
    while (true) {
        m_dataOp.start();
        if (!sender.startStep(m_dataOp)) {
            m_dataOp = {};
            if (sent != reported)
                reportWork(sent);
            // A reply that came in while the last bytes went out is still early.
            m_loop.poll();
            if (m_controlRead.done)
                takeReplyDuringTransfer();
            return sent;
        }
        const std::size_t bytes = awaitDataOp();
        sender.stepDone(bytes);
        sent += qint64(bytes);
        // Once per block, however many steps it took: a partial send must not move the progress by odd amounts.
        if (sent / block != reported / block) {
            reportWork(sent);
            reported = sent;
        }
    }
}

std::size_t FtpSession::awaitDataOp()
{
    const FtpDeadline deadline = readDeadline();
    while (!m_dataOp.done) {
        m_loop.waitFor([this] { return m_dataOp.done || m_controlRead.done; }, deadline, writeTimeout);
        if (m_controlRead.done)
            takeReplyDuringTransfer();
    }
    return m_loop.awaitOp(m_dataOp, deadline, writeTimeout);
}

void FtpSession::reportWork(qint64 sent)
{
    if (m_events.work)
        m_events.work(sent);
    m_loop.throwIfAborted();
    if (!m_control.isOpen())
        throw AppError(QStringLiteral("The connection was closed during the transfer."));
}

void FtpSession::takeReplyDuringTransfer()
{
    receiveControl(std::nullopt);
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

void FtpSession::quit() noexcept
{
    if (!isOpen())
        return;
    try {
        const auto deadline = FtpClock::now() + 100ms;
        sendLine(QStringLiteral("QUIT"), deadline);
        readReply(deadline);
    } catch (...) {
        // The session ends either way.
    }
    close();
}

void FtpSession::abort() noexcept
{
    // Unsent data is dropped, not delivered: a server that stopped reading would hold a graceful close for ever.
    m_data.abort();
    closeData();
    // A command half written cannot be followed by another.
    if (m_control.isOpen() && !m_controlWrite.active) {
        try {
            const auto deadline = FtpClock::now() + 300ms;
            sendLine(QStringLiteral("ABOR"), deadline);
            // A transfer in progress is answered with 426, then ABOR itself with 226.
            for (FtpReply reply = readReply(deadline); reply.isPreliminary() || reply.code == 426;
                 reply = readReply(deadline)) { }
        } catch (...) {
            // The session ends either way; the server learns of it from the closed connection.
        }
    }
    close();
}

void FtpSession::closeData() noexcept
{
    m_data.close();
    std::error_code ignored;
    if (m_listener.is_open())
        m_listener.close(ignored);
    m_loop.drain();
    m_dataOp = {};
    m_accept = {};
}

void FtpSession::close() noexcept
{
    ++m_lookup;
    m_resolver.cancel();
    m_control.close();
    closeData();
    m_connect = {};
    m_controlRead = {};
    m_controlWrite = {};
    m_resolved = {};
    m_reader.clear();
    m_finalReplyPending = false;
}
