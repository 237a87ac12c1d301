#include "ProftpdServer.h"

// proftpd runs from the files scripts/setup.sh unpacked on the Linux machine (proftpd_runner.py), set up for the
// Linux build of the tests; under wine pyftpdlib and the scripted server stand for the servers.
bool ProftpdServer::available(QString* reason)
{
    if (reason)
        *reason = QStringLiteral("proftpd runs only for a Linux build of the tests");
    return false;
}
