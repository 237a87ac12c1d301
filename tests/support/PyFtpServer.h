#pragma once

#include "LocalFtpServer.h"

#include <QStringList>

// pyftpdlib. With TLS it requires explicit TLS (AUTH TLS) for the log-in and for every data connection, and
// resets a data connection whose handshake begins before its transfer command is answered.
class PyFtpServer : public LocalFtpServer
{
public:
    enum class Security { Plain, Tls };
    enum class Family { V4, V6 }; // listens on 127.0.0.1 or on ::1

    explicit PyFtpServer(Security security = Security::Plain, Family family = Family::V4);

    // The verbs of the commands the server has received so far, in order ("USER", "EPSV", ...).
    QStringList commandsSeen() const;

private:
    std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) override;
    QString commandLogPath() const;

    Security m_security;
};
