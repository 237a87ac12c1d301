#include "VsftpdServer.h"

// vsftpd runs in its own network namespace as root (vsftpd_runner.py), which a test program under wine cannot
// arrange through the server broker; pyftpdlib and the scripted server cover these builds.
bool VsftpdServer::available(QString* reason)
{
    if (reason)
        *reason = QStringLiteral("vsftpd runs only for a Linux build of the tests");
    return false;
}
