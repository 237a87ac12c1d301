/*
 * Launches pure-ftpd for a test through a Python runner, whose command line carries the folders,
 * log-in, TLS level and port.
 */
#include "PureFtpdServer.h"

#include <QDir>

PureFtpdServer::PureFtpdServer(Security security)
    : m_security(security)
{
    // A virtual call made from here reaches this class's command().
    start();
}

std::vector<std::string> PureFtpdServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    // TlsOffered becomes 1, for example.
    const int tls = m_security == Security::Plain ? 0 : m_security == Security::TlsOffered ? 1 : 2;
    return { "/usr/bin/python3", TEST_SUPPORT_DIR "/pureftpd_runner.py", root().toStdString(), "--binaries",
        binaries().toStdString(), "--work", QDir(workDir()).filePath(QStringLiteral("pure-ftpd")).toStdString(),
        "--user", user().toStdString(), "--password", password().toStdString(), "--tls", std::to_string(tls),
        "--certfile", certPath, "--keyfile", keyPath, "--port", std::to_string(port), "--lifetime", "300" };
}
