#include "PyFtpServer.h"

PyFtpServer::PyFtpServer(Security security)
    : m_security(security)
{
    start();
}

std::vector<std::string> PyFtpServer::command(quint16 port, const std::string& certPath, const std::string& keyPath)
{
    std::vector<std::string> argv { "/usr/bin/python3", TEST_SUPPORT_DIR "/ftpserver.py", root().toStdString(),
        "--user", user().toStdString(), "--password", password().toStdString(), "--lifetime", "300", "--port",
        std::to_string(port) };
    if (m_security == Security::Tls)
        argv.insert(argv.end(), { "--certfile", certPath, "--keyfile", keyPath });
    return argv;
}
