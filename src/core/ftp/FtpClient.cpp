#include "ftp/FtpClient.h"

#include "base/AppError.h"
#include "ftp/FtpSession.h"

namespace
{
// A line break or NUL inside an argument would end the command early and let the rest act as a command of its own.
void requireSingleLine(const QString& value, const QString& what)
{
    for (const QChar c : value)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            throw AppError(QStringLiteral("The %1 must not contain line breaks or NUL characters.").arg(what));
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
    : m_session(std::make_unique<FtpSession>(*this))
{
}

FtpClient::~FtpClient() = default;

bool FtpClient::Connected() const
{
    return m_session->isOpen();
}

bool FtpClient::Encrypted() const
{
    return m_session->isEncrypted();
}

void FtpClient::requireConnected() const
{
    if (!m_session->isOpen())
        throw AppError(QStringLiteral("Not connected."));
}

void FtpClient::Connect()
{
    BusyGuard busy(*this);
    if (m_session->isOpen())
        throw AppError(QStringLiteral("Already connected."));
    if (m_host.isEmpty())
        throw AppError(QStringLiteral("A Host is required"));
    if (m_port == 0)
        throw AppError(QStringLiteral("A Port is required"));
    requireSingleLine(m_username, QStringLiteral("user name"));
    requireSingleLine(m_password, QStringLiteral("password"));
    m_session->clearAbort();
    m_session->open();
}

void FtpClient::ChangeDir(const QString& directory)
{
    BusyGuard busy(*this);
    requireSingleLine(directory, QStringLiteral("directory name"));
    requireConnected();
    m_session->changeDir(directory);
}

std::optional<qint64> FtpClient::Size(const QString& remoteName)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, QStringLiteral("remote file name"));
    requireConnected();
    return m_session->size(remoteName);
}

qint64 FtpClient::Put(const QString& localPath, const QString& remoteName)
{
    BusyGuard busy(*this);
    requireSingleLine(remoteName, QStringLiteral("remote file name"));
    requireConnected();
    return m_session->store(localPath, remoteName);
}

void FtpClient::Disconnect() noexcept
{
    if (m_busy) {
        // Called from a handler of a running operation: drop the connection, that operation then ends.
        m_session->close();
        m_session->requestAbort();
        return;
    }
    // The idle handler runs during the goodbye too; no other operation may start meanwhile.
    BusyGuard busy(*this);
    m_session->quit();
}

void FtpClient::requestAbort()
{
    m_session->requestAbort();
}
