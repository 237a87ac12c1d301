/*
 * Runs a Python FTP server script for a test and reads back what it logged: command() hands over
 * the path of the log, and commandsSeen() splits that same file into lines.
 */
#include "PyFtpServer.h"

#include <QDir>
#include <QFile>

PyFtpServer::PyFtpServer(Security security, Family family)
    : m_security(security)
{
    // Chosen before start(), so that the address family is settled when the server is launched.
    if (family == Family::V6)
        listenOnIpv6();
    start();
}

QString PyFtpServer::commandLogPath() const
{
    return QDir(workDir()).filePath(QStringLiteral("commands.log"));
}

QStringList PyFtpServer::commandsSeen() const
{
    QFile log(commandLogPath());
    // A log that cannot be opened counts as no commands.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

std::vector<std::string> PyFtpServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    std::vector<std::string> argv { "/usr/bin/python3", TEST_SUPPORT_DIR "/ftpserver.py", root().toStdString(),
        "--user", user().toStdString(), "--password", password().toStdString(), "--lifetime", "300", "--port",
        std::to_string(port), "--address", host().toStdString(), "--command-log", commandLogPath().toStdString() };
    if (m_security == Security::Tls)
        argv.insert(argv.end(), { "--certfile", certPath, "--keyfile", keyPath });
    return argv;
}
