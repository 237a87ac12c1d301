#include "ServerProcess.h"

#include <cstdlib>
#include <stdexcept>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace
{
// The broker's port, from the environment that scripts/test-windows.sh sets.
unsigned short brokerPort()
{
    const char* text = std::getenv("VETROLIST_SERVER_BROKER");
    const int port = text ? std::atoi(text) : 0;
    if (port <= 0 || port > 65535)
        throw std::runtime_error("VETROLIST_SERVER_BROKER names no port: the test servers run through "
                                 "tests/support/server_broker.py (scripts/test-windows.sh)");
    return static_cast<unsigned short>(port);
}

void sendAll(SOCKET link, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int sent = ::send(link, bytes.data() + done, int(bytes.size() - done), 0);
        if (sent <= 0)
            throw std::runtime_error("the server broker went away");
        done += std::size_t(sent);
    }
}

std::string readLine(SOCKET link)
{
    std::string line;
    char c = 0;
    while (::recv(link, &c, 1, 0) == 1) {
        if (c == '\n')
            return line;
        line += c;
    }
    throw std::runtime_error("the test server ended before reporting its port");
}
} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments)
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET link = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (link == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    m_stdin = static_cast<long long>(link);
    sockaddr_in broker {};
    broker.sin_family = AF_INET;
    broker.sin_port = htons(brokerPort());
    broker.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The broker gives up on a command line that does not start within its own limit; so does this read.
    DWORD timeoutMs = 20000;
    ::setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    try {
        if (::connect(link, reinterpret_cast<sockaddr*>(&broker), sizeof broker) != 0)
            throw std::runtime_error("cannot reach the server broker on 127.0.0.1");
        // One argument a line, an empty line after the last; arguments hold no line breaks.
        std::string request;
        for (const std::string& argument : arguments)
            request += argument + '\n';
        sendAll(link, request + '\n');
        const std::string line = readLine(link);
        m_port = static_cast<unsigned short>(std::stoi(line));
    } catch (...) {
        stop();
        throw;
    }
}

ServerProcess::~ServerProcess()
{
    stop();
}

// The broker closes the server's standard input when the link's sending side closes, kills it if it has not gone
// within a few seconds, and then closes the link: so the port is free again on return, as with a child process.
void ServerProcess::stop()
{
    if (m_stdin < 0)
        return;
    const SOCKET link = static_cast<SOCKET>(m_stdin);
    m_stdin = -1;
    ::shutdown(link, SD_SEND);
    char scratch[64];
    while (::recv(link, scratch, sizeof scratch, 0) > 0) { }
    ::closesocket(link);
}
