#include "VsftpdServer.h"

// vsftpd runs as root with a PAM service and a system account of its own (vsftpd_runner.py), set up for the Linux
// build of the tests; under wine pyftpdlib and the scripted server stand for the servers.
bool VsftpdServer::available(QString* reason)
{
    if (reason)
        *reason = QStringLiteral("vsftpd runs only for a Linux build of the tests");
    return false;
}
