#pragma once

#include "LocalFtpServer.h"

// vsftpd as the system installs it, run by vsftpd_runner.py with a configuration of its own: explicit TLS required
// for the log-in and every data connection, and each data connection must reuse the control connection's TLS
// session. The user is a virtual one mapped to a locked system account, or, with VSFTPD_TEST_ISOLATION=namespace,
// a local one that exists only inside the server's own mount namespace (vsftpd_runner.py). Needs root.
class VsftpdServer : public LocalFtpServer
{
public:
    enum class Family { V4, V6 }; // listens on 127.0.0.1 or on ::1
    // Left alone, vsftpd takes TLS 1.3 from a client that offers it; a server of an older OpenSSL stops at 1.2.
    enum class MaxTls { V13, V12 };

    // `umask` is vsftpd's local_umask: 022 leaves new files 0644, 077 makes them 0600 (vsftpd's compiled-in value).
    explicit VsftpdServer(Family family = Family::V4, MaxTls maxTls = MaxTls::V13, int umask = 022);

    // False (with the reason) when this machine cannot run it: not root, or vsftpd missing.
    static bool available(QString* reason = nullptr);

private:
    std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) override;

    MaxTls m_maxTls;
    int m_umask;
};
