/*
 * Decides whether proftpd can be started here, where the first failed check supplies the reason
 * and an empty reason means yes.
 */
#include "ProftpdServer.h"

#include <QFileInfo>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

bool ProftpdServer::available(QString* reason)
{
    QString why;
    // Root skips the name lookups, which matter only for another user.
    if (!QFileInfo(binaries() + QStringLiteral("/usr/sbin/proftpd")).isExecutable())
        why = binaries() + QStringLiteral("/usr/sbin/proftpd is not unpacked (scripts/setup.sh)");
    else if (::geteuid() != 0 && (!::getpwuid(::geteuid()) || !::getgrgid(::getegid())))
        why = QStringLiteral("proftpd runs as the user and group of the tests, which have no names here");
    if (reason)
        *reason = why;
    return why.isEmpty();
}
