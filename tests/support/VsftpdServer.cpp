#include "VsftpdServer.h"

#include <QDir>

VsftpdServer::VsftpdServer(Family family, MaxTls maxTls)
    : m_maxTls(maxTls)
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
        m_maxTls == MaxTls::V12 ? "1.2" : "1.3", "--lifetime", "300" };
}
