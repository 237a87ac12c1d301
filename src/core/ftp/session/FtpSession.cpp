#include "ftp/session/FtpSession.h"

#include "ftp/errors/FtpConnectionLostError.h"
#include "ftp/errors/FtpProtocolError.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/protocol/FtpDataAddress.h"
#include "ftp/protocol/FtpSizeReply.h"
#include "ftp/tls/CertificateTrust.h"
#include "ftp/transport/LocalSourceFile.h"

#include <algorithm>
#include <limits>
#include <openssl/ssl.h>

using asio::ip::tcp;
using namespace std::chrono_literals;

FtpSession::FtpSession(const FtpClientOptions& options, const FtpClientEvents& events, std::size_t blockSize)
    : m_options(options)
    , m_events(events)
    , m_control(m_loop)
    , m_data(m_loop, blockSize)
    , m_pauseTimer(m_loop.context())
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

void FtpSession::applyOptions()
{
    m_loop.setReadTimeout(m_options.readTimeoutMs);
    m_data.setZeroCopyAllowed(m_options.zeroCopy);
}

void FtpSession::open(const QString& directory)
{
    applyOptions();
    try {
        m_epsvRefused = false;
        m_epsvConnected = false;
        m_restartRefused = false;
        m_features.reset();
        m_lastStoreOpened = false;
        m_finalReplyPending = false;
        m_serverAddress = m_control.connect(m_options.host, m_options.port, m_options.resolve);
        const FtpTlsMode mode = m_options.tlsMode;
        if (mode == FtpTlsMode::Implicit)
            startControlTls();
        FtpReply greeting = m_control.readReply();
        while (greeting.code == 120)
            greeting = m_control.readReply();
        if (!greeting.isPositiveCompletion())
            throw FtpReplyError(greeting.code, greeting.text);
        const bool encrypted = mode == FtpTlsMode::Implicit || (mode != FtpTlsMode::Never && negotiateTls());
        logIn();
        // What follows the log-in goes in one write: none of it depends on another's answer, and a refusal before
        // the directory ends the session anyway. Files must arrive byte for byte; ASCII type would let the server
        // rewrite line ends.
        QString commands = QStringLiteral("TYPE I");
        if (encrypted)
            commands.prepend(QStringLiteral("PBSZ 0\r\nPROT P\r\n"));
        if (!directory.isEmpty())
            commands += QStringLiteral("\r\nCWD ") + directory;
        m_control.sendLine(commands);
        if (encrypted)
            protectData();
        const FtpReply binary = m_control.readReply();
        if (binary.code != 200)
            throw FtpReplyError(binary.code, binary.text, QStringLiteral("TYPE"));
    } catch (...) {
        close();
        throw;
    }
    if (directory.isEmpty())
        return;
    // As changeDir: a refusal leaves the session open.
    const FtpReply changed = readPipelinedReply();
    if (changed.code != 200 && changed.code != 250 && changed.code != 257)
        throw FtpReplyError(changed.code, changed.text, QStringLiteral("CWD"));
}

QString FtpSession::tlsVersion()
{
    if (!isEncrypted())
        return {};
    return QString::fromLatin1(SSL_get_version(m_control.tlsHandle()));
}

bool FtpSession::tlsDemanded() const
{
    return m_options.tlsMode != FtpTlsMode::WhenOffered || !m_options.trustedFingerprint.trimmed().isEmpty();
}

bool FtpSession::negotiateTls()
{
    const FtpReply reply = m_control.exchange(QStringLiteral("AUTH TLS"));
    if (reply.code == 234) {
        // Bytes after the 234 came in clear; taken as replies inside TLS they would be a stranger's words.
        if (m_control.bufferedBytes() > 0)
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
    // No buffer size on a stream, and every transfer encrypted; a server that will not encrypt data gets none. The
    // commands were sent with what follows them.
    for (int command = 0; command < 2; ++command) {
        const FtpReply reply = m_control.readReply();
        if (reply.code != 200)
            throw FtpTlsError(FtpTlsError::Kind::NotOffered, QString::number(reply.code) + u' ' + reply.text);
    }
}

void FtpSession::startControlTls()
{
    if (!m_tls)
        m_tls.emplace();
    m_acceptedFingerprint.clear();
    m_tls->forgetSessions();
    m_control.startTls(*m_tls, m_options.host.toStdString());
    SSL* ssl = m_control.tlsHandle();
    const QByteArray der = TlsClientContext::peerCertificate(ssl);
    if (der.isEmpty())
        throw FtpTlsError(FtpTlsError::Kind::NoCertificate, {});
    // Before any trust: a stored fingerprint or the operator's yes cannot make a weak key strong.
    if (!TlsClientContext::keyStrongEnough(ssl))
        throw FtpTlsError(FtpTlsError::Kind::WeakKey, {});
    const ServerCertificate certificate = ServerCertificate::fromDer(der);
    CertificateTrust trust;
    trust.setStoredFingerprint(m_options.trustedFingerprint);
    trust.setQuestion(m_events.certificateQuestion);
    trust.check(certificate, TlsClientContext::verified(ssl));
    m_acceptedFingerprint = certificate.fingerprint();
}

void FtpSession::logIn()
{
    const FtpReply user = m_control.command(QStringLiteral("USER ") + m_options.user, { 230, 202, 331 });
    if (user.code == 331)
        m_control.command(QStringLiteral("PASS ") + m_options.password, { 230, 202 });
}

void FtpSession::changeDir(const QString& directory)
{
    applyOptions();
    m_control.command(QStringLiteral("CWD ") + directory, { 200, 250, 257 });
}

std::optional<qint64> FtpSession::size(const QString& remoteName, bool* missing)
{
    applyOptions();
    // 500, 502, 504 and 550: the server does not know the command or cannot tell this file's size.
    const FtpReply reply = m_control.command(QStringLiteral("SIZE ") + remoteName, { 213, 500, 502, 504, 550 });
    if (missing)
        *missing = reply.code == 550;
    if (reply.code != 213)
        return std::nullopt;
    if (const auto value = parseSizeReply(reply.text))
        return value;
    throw FtpProtocolError(FtpProtocolError::Kind::SizeReply, FtpProtocolError::excerpt(reply.text));
}

const FtpFeatures& FtpSession::features()
{
    if (!m_features) {
        applyOptions();
        const FtpReply reply = m_control.exchange(QStringLiteral("FEAT"));
        m_features = reply.code == 211 ? parseFeatReply(reply.text) : FtpFeatures {};
        // Some servers list a file's mode among their facts but give it only when asked (pyftpdlib).
        FtpFeatures& offered = *m_features;
        const QString mode = QStringLiteral("unix.mode");
        if (offered.mlst && offered.mlstFacts.contains(mode) && !offered.mlstFactsOn.contains(mode)) {
            const FtpReply chosen = m_control.exchange(QStringLiteral("OPTS MLST type;size;UNIX.mode;"));
            if (chosen.isPositiveCompletion())
                offered.mlstFactsOn = QStringList { QStringLiteral("type"), QStringLiteral("size"), mode };
        }
    }
    return *m_features;
}

FtpEntryFacts FtpSession::entryFacts(const QString& name)
{
    applyOptions();
    FtpEntryFacts facts;
    if (features().mlst) {
        const FtpReply reply = m_control.exchange(QStringLiteral("MLST ") + name);
        if (reply.code == 250)
            return parseMlstReply(reply.text);
        if (reply.code == 550) {
            facts.type = FtpEntryFacts::Type::Missing;
            return facts;
        }
    }
    const FtpReply listing = m_control.exchange(QStringLiteral("STAT ") + name);
    if (listing.code == 211 || listing.code == 212 || listing.code == 213)
        facts = parseStatListing(listing.text, name);
    if (facts.type != FtpEntryFacts::Type::Unknown)
        return facts;
    // Into the name and back: only a folder lets a session change into it.
    const FtpReply into = m_control.exchange(QStringLiteral("CWD ") + name);
    if (into.isPositiveCompletion()) {
        m_control.command(QStringLiteral("CDUP"), { 200, 250 });
        facts.type = FtpEntryFacts::Type::Folder;
    }
    return facts;
}

FtpHashAnswer FtpSession::hash(const QString& name, FtpHashAlgorithm algorithm, std::chrono::milliseconds wait)
{
    applyOptions();
    const FtpFeatures& offered = features();
    const QString algorithmName = hashAlgorithmName(algorithm);
    const int digestBytes = algorithm == FtpHashAlgorithm::Sha256 ? 32
        : algorithm == FtpHashAlgorithm::Sha512                   ? 64
        : algorithm == FtpHashAlgorithm::Sha1                     ? 20
        : algorithm == FtpHashAlgorithm::Md5                      ? 16
                                                                  : 4;
    QString command;
    if (offered.hashOffers(algorithm)) {
        if (m_features->hashSelected != algorithmName) {
            m_control.command(QStringLiteral("OPTS HASH ") + algorithmName, { 200 });
            m_features->hashSelected = algorithmName;
        }
        command = QStringLiteral("HASH ") + name;
    } else {
        command = hashCommandName(algorithm) + u' ' + name;
    }
    // The server reads the whole file before it answers.
    m_loop.setReadTimeout(int(std::min<qint64>(wait.count(), std::numeric_limits<int>::max())));
    const FtpReply reply = m_control.command(command, { 213, 250 });
    applyOptions();
    const std::optional<FtpHashAnswer> answer = command.startsWith(u"HASH")
        ? parseHashReply(reply.text, algorithmName)
        : parseHashCommandReply(reply.text, digestBytes);
    if (!answer)
        throw FtpProtocolError(FtpProtocolError::Kind::InvalidReply, FtpProtocolError::excerpt(reply.text));
    return *answer;
}

void FtpSession::changeMode(const QString& name, int mode)
{
    applyOptions();
    m_control.command(QStringLiteral("SITE CHMOD %1 ").arg(mode, 4, 8, QLatin1Char('0')) + name, { 200, 250 });
}

void FtpSession::rename(const QString& from, const QString& to)
{
    applyOptions();
    // RNTO without waiting for RNFR's 350: a server that refused RNFR answers RNTO with 503, read and passed by.
    const auto [ready, renamed] = m_control.exchangeBoth(QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to);
    if (ready.code != 350)
        throw FtpReplyError(ready.code, ready.text, QStringLiteral("RNFR"));
    if (renamed.code != 250)
        throw FtpReplyError(renamed.code, renamed.text, QStringLiteral("RNTO"));
}

void FtpSession::remove(const QString& name)
{
    applyOptions();
    m_control.command(QStringLiteral("DELE ") + name, { 250 });
}

qint64 FtpSession::store(const QString& localPath, const QString& remoteName, qint64 resumeFrom)
{
    applyOptions();
    forgetLastStore(resumeFrom);
    LocalSourceFile source(localPath);
    if (resumeFrom > 0 && resumeFrom < source.sizeAtOpen() && !m_restartRefused) {
        try {
            return storeFrom(source, remoteName, resumeFrom);
        } catch (const FtpReplyError& e) {
            // "REST" not answered with 350, or the store after it refused ("451 Append/Restart not permitted"): the
            // whole file then. A server that is closing (421), a session that is gone, or a failure after the server
            // opened the file (a full disk, a dropped transfer) ends the attempt.
            if (e.code() == 421 || !isOpen() || m_lastStoreOpened)
                throw;
            m_restartRefused = true;
        }
    }
    return storeFrom(source, remoteName, 0);
}

qint64 FtpSession::storeFrom(LocalSourceFile& source, const QString& remoteName, qint64 from)
{
    m_lastStoreStart = from;
    m_lastStoreOpened = false;
    m_lastStorePassed = from;
    source.seek(from);
    if (from > 0) {
        const FtpReply restart = m_control.exchange(QStringLiteral("REST ") + QString::number(from));
        if (restart.code != 350)
            throw FtpReplyError(restart.code, restart.text);
    }
    openDataConnection(QStringLiteral("STOR ") + remoteName, m_options.passive);
    qint64 sent = 0;
    bool sending = false;
    try {
        if (m_events.workBegin)
            m_events.workBegin(source.sizeAtOpen());
        m_loop.throwIfAborted();
        // The server may answer while data still flows (a full disk, a dropped transfer): watch for it.
        m_control.startRead();
        sending = true;
        sent = m_data.sendFile(source,
            { [this] { return m_control.hasReceived(); }, [this] { takeReplyDuringTransfer(); },
                [this, from](qint64 bytes) { reportWork(from + bytes); } });
        m_lastStorePassed = from + sent;
        finishTransfer();
    } catch (...) {
        if (sending)
            m_lastStorePassed = std::max(m_lastStorePassed, from + m_data.bytesPassed());
        // Without the final reply the control connection is out of step with the server, so the session ends;
        // after a reply it can go on.
        if (m_finalReplyPending)
            close();
        else
            m_data.close();
        throw;
    }
    source.requireUnchanged(from + sent);
    return from + sent;
}

void FtpSession::openDataConnection(const QString& transferCommand, bool passive)
{
    try {
        bool sent = false;
        if (passive) {
            sent = connectPassiveData(transferCommand);
        } else {
            listenForActiveData();
        }
        const FtpReply reply = sent ? readPipelinedReply() : m_control.exchange(transferCommand);
        if (!reply.isPreliminary())
            throw FtpReplyError(reply.code, reply.text, transferCommand.section(u' ', 0, 0));
        // The server has opened (and so emptied or created) the file for this transfer.
        m_lastStoreOpened = true;
    } catch (...) {
        m_data.close();
        throw;
    }
    m_finalReplyPending = true;
    try {
        if (!passive)
            m_data.awaitConnection();
        // Only now: some servers reset a data connection whose handshake comes before their 1xx answer.
        if (m_control.isTls())
            m_data.startTls(*m_tls, m_options.host.toStdString(), m_control.tlsHandle(), m_acceptedFingerprint);
    } catch (...) {
        close();
        throw;
    }
}

FtpReply FtpSession::readPipelinedReply()
{
    try {
        return m_control.readReply();
    } catch (...) {
        close();
        throw;
    }
}

bool FtpSession::connectPassiveData(const QString& transferCommand)
{
    // The data connection goes to the server this session talks to, whatever address the server names: a named
    // address may be unreachable behind NAT, or point the upload at a third host.
    if (!m_epsvRefused) {
        // A far server costs a round trip per reply waited for: where EPSV has worked, the transfer command does not
        // wait for its answer.
        if (m_epsvConnected) {
            if (connectWithTransferCommand(transferCommand))
                return true;
        } else if (const auto port = extendedPassivePort()) {
            try {
                m_data.connect(tcp::endpoint(m_serverAddress, *port));
                m_epsvConnected = true;
                return false;
            } catch (const FtpSocketError&) {
                // Some servers name a port in 229 that a firewall or their own NAT keeps closed, while PASV works.
                m_data.close();
                if (m_serverAddress.is_v6())
                    throw;
            }
        }
        m_epsvRefused = true;
    }
    const FtpReply reply = m_control.command(QStringLiteral("PASV"), { 227 });
    const auto address = parsePasvReply(reply.text);
    if (!address)
        throw FtpProtocolError(FtpProtocolError::Kind::PasvReply, FtpProtocolError::excerpt(reply.text));
    m_data.connect(tcp::endpoint(m_serverAddress, address->port));
    return false;
}

bool FtpSession::connectWithTransferCommand(const QString& transferCommand)
{
    FtpReply epsv;
    try {
        // One write: see FtpControlChannel::exchangeBoth.
        m_control.sendLine(QStringLiteral("EPSV\r\n") + transferCommand);
        epsv = m_control.readReply();
        // Without a passive port the transfer command is refused: its answer is read, and EPSV's is taken as when
        // it is asked alone. A server that accepted it anyway is out of step.
        if (epsv.code != 229 && m_control.readReply().isPreliminary())
            throw FtpProtocolError(FtpProtocolError::Kind::EpsvReply, FtpProtocolError::excerpt(epsv.text));
    } catch (...) {
        close();
        throw;
    }
    if (epsv.code != 229) {
        extendedPassivePort(epsv);
        return false;
    }
    try {
        // The server waits for the data connection to answer the transfer command: a port that worked in this
        // session and no longer does ends the session; the next one asks EPSV alone again.
        m_data.connect(tcp::endpoint(m_serverAddress, *extendedPassivePort(epsv)));
        return true;
    } catch (...) {
        close();
        throw;
    }
}

std::optional<quint16> FtpSession::extendedPassivePort()
{
    return extendedPassivePort(m_control.exchange(QStringLiteral("EPSV")));
}

std::optional<quint16> FtpSession::extendedPassivePort(const FtpReply& reply)
{
    if (reply.code == 229) {
        if (const auto port = parseEpsvReply(reply.text))
            return *port;
        throw FtpProtocolError(FtpProtocolError::Kind::EpsvReply, FtpProtocolError::excerpt(reply.text));
    }
    // PASV speaks IPv4 only.
    if (reply.code / 100 != 5 || m_serverAddress.is_v6())
        throw FtpReplyError(reply.code, reply.text);
    return std::nullopt;
}

void FtpSession::listenForActiveData()
{
    const tcp::endpoint local = m_control.localEndpoint();
    const quint16 port = m_data.listen(local.address(), m_serverAddress);
    if (local.address().is_v4()) {
        FtpHostPort announced;
        announced.host = local.address().to_v4().to_bytes();
        announced.port = port;
        m_control.command(QStringLiteral("PORT ") + formatPortArgument(announced), { 200 });
    } else {
        m_control.command(
            QStringLiteral("EPRT ") + formatEprtArgument(local.address().to_v6().to_bytes(), port), { 200 });
    }
}

void FtpSession::finishTransfer()
{
    m_control.startRead();
    // One read time-out for the close and the final reply together: a server silent after the data must not hold
    // the run twice as long.
    const FtpDeadline deadline = m_loop.readDeadline();
    m_data.finish([this] { return m_control.hasReceived(); }, deadline);
    FtpReply reply = m_control.readReply(deadline);
    while (reply.isPreliminary())
        reply = m_control.readReply(deadline);
    m_finalReplyPending = false;
    if (!reply.isPositiveCompletion())
        throw FtpReplyError(reply.code, reply.text);
}

void FtpSession::reportWork(qint64 sent)
{
    if (m_events.work)
        m_events.work(sent);
    m_loop.throwIfAborted();
    if (!m_control.isOpen())
        throw FtpConnectionLostError(FtpConnectionLostError::Kind::DuringTransfer);
}

void FtpSession::takeReplyDuringTransfer()
{
    m_control.receive(std::nullopt);
    while (auto reply = m_control.takeReply()) {
        if (reply->isPreliminary())
            continue;
        m_finalReplyPending = false;
        // A server cannot have the whole file before the data connection is closed, so a success now is false.
        if (reply->isPositiveCompletion())
            throw FtpProtocolError(FtpProtocolError::Kind::StoredEarly);
        throw FtpReplyError(reply->code, reply->text);
    }
    m_control.startRead();
}

void FtpSession::pause(std::chrono::milliseconds length)
{
    m_pauseTimer.expires_after(length);
    m_pause.start();
    m_pauseTimer.async_wait(m_pause.completion());
    try {
        m_loop.awaitOp(m_pause, std::nullopt, FtpTimeouts::none);
    } catch (...) {
        m_pauseTimer.cancel();
        m_loop.drain();
        m_pause = {};
        throw;
    }
}

void FtpSession::quit() noexcept
{
    if (!isOpen())
        return;
    try {
        const auto deadline = FtpClock::now() + 100ms;
        m_control.sendLine(QStringLiteral("QUIT"), deadline);
        m_control.readReply(deadline);
    } catch (...) {
        // The session ends either way.
    }
    close();
}

void FtpSession::abort() noexcept
{
    // Unsent data is dropped, not delivered: a server that stopped reading would hold a graceful close for ever.
    m_data.abort();
    // A command half written cannot be followed by another.
    if (m_control.isOpen() && !m_control.isSending()) {
        try {
            const auto deadline = FtpClock::now() + 300ms;
            m_control.sendLine(QStringLiteral("ABOR"), deadline);
            // A transfer in progress is answered with 426, then ABOR itself with 226.
            for (FtpReply reply = m_control.readReply(deadline); reply.isPreliminary() || reply.code == 426;
                 reply = m_control.readReply(deadline)) { }
        } catch (...) {
            // The session ends either way; the server learns of it from the closed connection.
        }
    }
    close();
}

void FtpSession::close() noexcept
{
    // The data connection first, as an abort does: what its close leaves to run must not find it open.
    m_data.close();
    m_control.close();
    m_finalReplyPending = false;
}
