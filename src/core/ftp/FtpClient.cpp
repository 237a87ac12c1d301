/*
 * Stands in front of the session and forwards each call to it once the call is allowed. An
 * operation first takes a BusyGuard, then has its text arguments checked for line breaks, then
 * requires an open connection where it needs one, so a refused call sends no command. The state
 * getters and requestAbort() skip the guard, which lets a handler use them while an operation
 * runs. Options and handlers live here and are shared with the session by reference.
 */
#include "ftp/FtpClient.h"

#include "base/AppError.h"
#include "ftp/errors/FtpUsageError.h"
#include "ftp/session/FtpSession.h"

namespace
{
// A line break or NUL inside an argument would end the command early and let the rest act as a command of its own.
bool isSingleLine(const QString& value)
{
    // An empty value passes, so an empty directory or user is no reason to refuse a call.
    for (const QChar c : value)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    return true;
}

// `kind` says which argument was refused; the value itself, perhaps a password, does not go into
// the error.
void requireSingleLine(const QString& value, FtpUsageError::Kind kind)
{
    if (!isSingleLine(value))
        throw FtpUsageError(kind);
}
} // namespace

// Marks an operation as running for the length of a scope. As a local at the top of an operation
// it clears the mark on return and on a throw alike.
class FtpClient::BusyGuard
{
public:
    explicit BusyGuard(FtpClient& client)
        : m_client(client)
    {
        // The window may let its user start a second operation from inside a work event; the first one owns the
        // connection until it returns.
        if (client.m_busy)
            throw FtpUsageError(FtpUsageError::Kind::Busy);
        // Set after the check: a constructor that throws gets no destructor call, so a refused
        // second operation leaves the first one's mark in place.
        client.m_busy = true;
    }
    ~BusyGuard() { m_client.m_busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    FtpClient& m_client;
};

// The session gets the members, not the moved-from parameters. Both are declared before m_session
// in the class, so they exist when it is built and outlive it.
FtpClient::FtpClient(FtpClientOptions options, FtpClientEvents events)
    : m_options(std::move(options))
    , m_events(std::move(events))
    , m_session(std::make_unique<FtpSession>(m_options, m_events, BlockSize))
{
}

// Defined here because unique_ptr needs the complete FtpSession to delete it, and the header only
// declares the class.
FtpClient::~FtpClient() = default;

void FtpClient::setOptions(FtpClientOptions options)
{
    // Assigned in place, so the session's reference stays valid and sees the new values.
    m_options = std::move(options);
}

void FtpClient::setEvents(FtpClientEvents events)
{
    m_events = std::move(events);
}

bool FtpClient::connected() const
{
    return m_session->isOpen();
}

bool FtpClient::encrypted() const
{
    return m_session->isEncrypted();
}

// Called after the argument checks, so a bad name is reported as such even without a connection.
void FtpClient::requireConnected() const
{
    if (!m_session->isOpen())
        throw FtpUsageError(FtpUsageError::Kind::NotConnected);
}

void FtpClient::connect(const QString& directory)
{
    BusyGuard busy(*this);
    if (m_session->isOpen())
        throw FtpUsageError(FtpUsageError::Kind::AlreadyConnected);
    if (m_options.host.isEmpty())
        throw AppError(QStringLiteral("A Host is required"));
    if (m_options.port == 0)
        throw AppError(QStringLiteral("A Port is required"));
    requireSingleLine(m_options.user, FtpUsageError::Kind::LineBreakInUser);
    requireSingleLine(m_options.password, FtpUsageError::Kind::LineBreakInPassword);
    // Drops an abort requested while nothing ran, which would otherwise end this connect. It
    // follows the checks, so a connect refused by them leaves the request standing.
    m_session->clearAbort();
    // A directory that is no single line is refused as changeDir refuses it: once connected, before it is sent.
    const bool singleLine = isSingleLine(directory);
    // With "a\nb" the session opens as if no directory were given, and the check below then throws
    // with the connection still open.
    m_session->open(singleLine ? directory : QString());
    if (!singleLine)
        requireSingleLine(directory, FtpUsageError::Kind::LineBreakInDirectory);
}

void FtpClient::changeDir(const QString& directory)
{
    BusyGuard busy(*this);
    requireSingleLine(directory, FtpUsageError::Kind::LineBreakInDirectory);
    requireConnected();
    m_session->changeDir(directory);
}

std::optional<qint64> FtpClient::size(const QString& remoteName, bool* missing)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    return m_session->size(remoteName, missing);
}

FtpFeatures FtpClient::features()
{
    BusyGuard busy(*this);
    requireConnected();
    return m_session->features();
}

FtpEntryFacts FtpClient::entryFacts(const QString& remoteName)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    return m_session->entryFacts(remoteName);
}

FtpHashAnswer FtpClient::hash(const QString& remoteName, FtpHashAlgorithm algorithm, std::chrono::milliseconds wait)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    return m_session->hash(remoteName, algorithm, wait);
}

void FtpClient::changeMode(const QString& remoteName, int mode)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    m_session->changeMode(remoteName, mode);
}

void FtpClient::rename(const QString& from, const QString& to)
{
    BusyGuard busy(*this);
    requireSingleLine(from, FtpUsageError::Kind::LineBreakInFileName);
    // Both names are checked before the first command, so a bad new name cannot leave a rename
    // half done on the server.
    requireSingleLine(to, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    m_session->rename(from, to);
}

void FtpClient::remove(const QString& remoteName)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    m_session->remove(remoteName);
}

qint64 FtpClient::store(const QString& localPath, const QString& remoteName, qint64 resumeFrom)
{
    BusyGuard busy(*this);
    // Comes before the other checks so that it also takes effect for a store they refuse, but
    // after the guard, so a call from inside a handler cannot touch the running store's record.
    m_session->forgetLastStore(resumeFrom);
    requireSingleLine(remoteName, FtpUsageError::Kind::LineBreakInFileName);
    requireConnected();
    return m_session->store(localPath, remoteName, resumeFrom);
}

// Needs no connection, since it also serves the wait between two sessions.
void FtpClient::pause(std::chrono::milliseconds length)
{
    BusyGuard busy(*this);
    m_session->pause(length);
}

// The guard below cannot throw here, as the busy case has already returned; noexcept relies on
// that.
void FtpClient::disconnect() noexcept
{
    if (m_busy) {
        // Called from a handler of a running operation: drop the connection, that operation then ends.
        m_session->close();
        // Makes the running operation end with FtpAbortedError instead of some error about the
        // closed connection.
        m_session->requestAbort();
        return;
    }
    // The idle handler runs during the goodbye too; no other operation may start meanwhile.
    BusyGuard busy(*this);
    m_session->quit();
}

// Takes no guard: its callers are handlers of a running operation, where a guard would throw.
void FtpClient::requestAbort()
{
    m_session->requestAbort();
}

// This getter and those below need neither guard nor connection: the session object lasts as long
// as the client, so they can be asked after a failed store too.
FtpSendMethod FtpClient::lastSendMethod() const
{
    return m_session->lastSendMethod();
}

qint64 FtpClient::lastStoreStart() const
{
    return m_session->lastStoreStart();
}

bool FtpClient::lastStoreOpened() const
{
    return m_session->lastStoreOpened();
}

qint64 FtpClient::lastStorePassed() const
{
    return m_session->lastStorePassed();
}

QString FtpClient::tlsVersion() const
{
    return m_session->tlsVersion();
}
