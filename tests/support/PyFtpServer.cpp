#include "PyFtpServer.h"

PyFtpServer::PyFtpServer(Security security, Family family)
    : m_security(security)
{
    if (family == Family::V6)
        listenOnIpv6();
    start();
}

std::vector<std::string> PyFtpServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    std::vector<std::string> argv { "/usr/bin/python3", TEST_SUPPORT_DIR "/ftpserver.py", root().toStdString(),
        "--user", user().toStdString(), "--password", password().toStdString(), "--lifetime", "300", "--port",
        std::to_string(port), "--address", host().toStdString() };
    if (m_security == Security::Tls)
        argv.insert(argv.end(), { "--certfile", certPath, "--keyfile", keyPath });
    return argv;
}
