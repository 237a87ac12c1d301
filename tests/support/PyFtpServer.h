#pragma once

#include "LocalFtpServer.h"

// pyftpdlib. With TLS it requires explicit TLS (AUTH TLS) for the log-in and for every data connection, and
// resets a data connection whose handshake begins before its transfer command is answered.
class PyFtpServer : public LocalFtpServer
{
public:
    enum class Security { Plain, Tls };

    explicit PyFtpServer(Security security = Security::Plain);

private:
    std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) override;

    Security m_security;
};
