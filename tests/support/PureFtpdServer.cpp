#include "PureFtpdServer.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace
{
const QString binaries = QStringLiteral("/usr/local/lib/vetrolist-tests/pure-ftpd");
}

PureFtpdServer::PureFtpdServer(Security security)
    : m_security(security)
{
    start();
}

bool PureFtpdServer::available(QString* reason)
{
    QString why;
    if (::geteuid() != 0)
        why = QStringLiteral("pure-ftpd tests run as root only");
    else if (!QFileInfo(binaries + QStringLiteral("/usr/sbin/pure-ftpd")).isExecutable())
        why = binaries + QStringLiteral("/usr/sbin/pure-ftpd is not unpacked (scripts/setup.sh)");
    if (reason)
        *reason = why;
    return why.isEmpty();
}

std::vector<std::string> PureFtpdServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    const int tls = m_security == Security::Plain ? 0 : m_security == Security::TlsOffered ? 1 : 2;
    return { "/usr/bin/python3", TEST_SUPPORT_DIR "/pureftpd_runner.py", root().toStdString(), "--binaries",
        binaries.toStdString(), "--work", QDir(workDir()).filePath(QStringLiteral("pure-ftpd")).toStdString(), "--user",
        user().toStdString(), "--password", password().toStdString(), "--tls", std::to_string(tls), "--certfile",
        certPath, "--keyfile", keyPath, "--port", std::to_string(port), "--lifetime", "300" };
}
