/*
 * Tells whether this machine can run vsftpd: root rights are checked first, then the program, and
 * only the first obstacle is reported. On success `reason` becomes empty.
 */
#include "VsftpdServer.h"

#include <QFileInfo>
#include <unistd.h>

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
