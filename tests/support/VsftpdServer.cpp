/*
 * Runs vsftpd through a Python script, whose argument list is built here from the server's
 * settings. The constructor calls start() last, after the TLS limit, the umask and the address
 * family are set.
 */
#include "VsftpdServer.h"

#include <QDir>

VsftpdServer::VsftpdServer(Family family, MaxTls maxTls, int umask)
    : m_maxTls(maxTls)
    , m_umask(umask)
{
    if (family == Family::V6)
        listenOnIpv6();
    start();
}

std::vector<std::string> VsftpdServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    const std::string work = QDir(workDir()).filePath(QStringLiteral("vsftpd")).toStdString();
    QDir().mkpath(QString::fromStdString(work));
    return { "/usr/bin/python3", TEST_SUPPORT_DIR "/vsftpd_runner.py", root().toStdString(), "--work", work, "--user",
        user().toStdString(), "--password", password().toStdString(), "--certfile", certPath, "--keyfile", keyPath,
        "--port", std::to_string(port), "--address", host().toStdString(), "--max-tls",
        m_maxTls == MaxTls::V12 ? "1.2" : "1.3", "--umask",
        QStringLiteral("%1").arg(m_umask & 0777, 3, 8, QLatin1Char('0')).toStdString(), "--lifetime", "300" };
}
