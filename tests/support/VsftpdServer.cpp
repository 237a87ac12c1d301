#include "VsftpdServer.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

VsftpdServer::VsftpdServer(Family family)
{
    if (family == Family::V6)
        listenOnIpv6();
    start();
}

bool VsftpdServer::available(QString* reason)
{
    QString why;
    if (::geteuid() != 0)
        why = QStringLiteral("vsftpd tests run as root only");
    else if (!QFileInfo(QStringLiteral("/usr/sbin/vsftpd")).isExecutable())
        why = QStringLiteral("/usr/sbin/vsftpd is not installed (scripts/setup.sh)");
    if (reason)
        *reason = why;
    return why.isEmpty();
}

std::vector<std::string> VsftpdServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    const std::string work = QDir(workDir()).filePath(QStringLiteral("vsftpd")).toStdString();
    QDir().mkpath(QString::fromStdString(work));
    return { "/usr/bin/python3", TEST_SUPPORT_DIR "/vsftpd_runner.py", root().toStdString(), "--work", work, "--user",
        user().toStdString(), "--password", password().toStdString(), "--certfile", certPath, "--keyfile", keyPath,
        "--port", std::to_string(port), "--address", host().toStdString(), "--lifetime", "300" };
}
