/*
 * Tells whether pure-ftpd can run here: root is checked first, then the unpacked binary, and the
 * first failure becomes the reason.
 */
#include "PureFtpdServer.h"

#include <QFileInfo>
#include <unistd.h>

bool PureFtpdServer::available(QString* reason)
{
    QString why;
    if (::geteuid() != 0)
        why = QStringLiteral("pure-ftpd tests run as root only");
    else if (!QFileInfo(binaries() + QStringLiteral("/usr/sbin/pure-ftpd")).isExecutable())
        why = binaries() + QStringLiteral("/usr/sbin/pure-ftpd is not unpacked (scripts/setup.sh)");
    if (reason)
        *reason = why;
    return why.isEmpty();
}
