#include "PureFtpdServer.h"

// pure-ftpd runs as root from the files scripts/setup.sh unpacked on the Linux machine (pureftpd_runner.py), set up
// for the Linux build of the tests; under wine pyftpdlib and the scripted server stand for the servers.
bool PureFtpdServer::available(QString* reason)
{
    if (reason)
        *reason = QStringLiteral("pure-ftpd runs only for a Linux build of the tests");
    return false;
}
