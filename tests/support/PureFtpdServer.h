#pragma once

#include "LocalFtpServer.h"

// pure-ftpd from Debian's package, unpacked by scripts/setup.sh (the package conflicts with vsftpd), run by
// pureftpd_runner.py with options of its own: a virtual user from a user database in the server's work folder,
// passive ports from a range found free, and with TLS the test certificate from that folder. Needs root.
class PureFtpdServer : public LocalFtpServer
{
public:
    enum class Security {
        Plain, // no TLS at all: AUTH TLS is refused
        TlsOffered, // AUTH TLS accepted, plain log-ins too
        TlsRequired, // the log-in must come after AUTH TLS
    };

    explicit PureFtpdServer(Security security = Security::Plain);

    // False (with the reason) when this machine cannot run it: not root, or pure-ftpd not unpacked.
    static bool available(QString* reason = nullptr);

    // Where scripts/setup.sh unpacks pure-ftpd (usr/sbin/pure-ftpd below).
    static QString binaries() { return QStringLiteral("/usr/local/lib/vetrolist-tests/pure-ftpd"); }

private:
    std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) override;

    Security m_security;
};
