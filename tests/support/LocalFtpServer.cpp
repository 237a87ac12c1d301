/*
 * Runs an FTP server as a child process between two temporary folders, one served and one for the
 * PEM files and other working data. start() hands m_port to the derived class's command() and then
 * stores the port the process reports: 0 at first, for any free port, and on a restart the number
 * already in use.
 */
#include "LocalFtpServer.h"
#include "ClientSetting.h"

#include "ftp/FtpClient.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

LocalFtpServer::LocalFtpServer()
{
    if (!m_root.isValid() || !m_work.isValid())
        throw std::runtime_error("cannot create the test FTP server's folders");
}

LocalFtpServer::~LocalFtpServer() = default;

void LocalFtpServer::start()
{
    const auto [certPath, keyPath] = m_certificate.writePem(m_work.path());
    m_process = std::make_unique<ServerProcess>(command(m_port, certPath.toStdString(), keyPath.toStdString()));
    m_port = m_process->port();
}

void LocalFtpServer::restart(const TestCertificate& certificate)
{
    // The old process has to go first, since it holds the port that start() asks for again.
    m_process.reset();
    m_certificate = certificate;
    start();
}

QByteArray LocalFtpServer::fileContent(const QString& relativePath) const
{
    QFile file(QDir(root()).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString LocalFtpServer::address() const
{
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    return host + u':' + QString::number(m_port);
}

void LocalFtpServer::aim(FtpClient& client) const
{
    setOption(client, &FtpClientOptions::host, host());
    setOption(client, &FtpClientOptions::port, m_port);
    setOption(client, &FtpClientOptions::user, user());
    setOption(client, &FtpClientOptions::password, password());
}
