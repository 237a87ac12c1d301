#include "PyFtpServer.h"

#include "ftp/FtpClient.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
std::string readPortLine(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the test FTP server did not report its port");
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            throw std::runtime_error("the test FTP server ended before reporting its port");
        line.append(buffer, std::size_t(got));
    }
    return line;
}
} // namespace

PyFtpServer::PyFtpServer()
{
    if (!m_root.isValid())
        throw std::runtime_error("cannot create the test FTP server's folder");
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = TEST_SUPPORT_DIR "/ftpserver.py";
    const std::string root = m_root.path().toStdString();
    const std::string userName = user().toStdString();
    const std::string pass = password().toStdString();
    const char* argv[] = { "/usr/bin/python3", script.c_str(), root.c_str(), "--user", userName.c_str(), "--password",
        pass.c_str(), "--lifetime", "300", nullptr };
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    if (spawned != 0) {
        m_pid = -1;
        ::close(out[0]);
        throw std::runtime_error("cannot start /usr/bin/python3 for the test FTP server");
    }
    try {
        m_port = quint16(std::stoi(readPortLine(out[0])));
    } catch (...) {
        ::close(out[0]);
        stop();
        throw;
    }
    ::close(out[0]);
}

PyFtpServer::~PyFtpServer()
{
    stop();
}

void PyFtpServer::stop()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

QByteArray PyFtpServer::fileContent(const QString& relativePath) const
{
    QFile file(QDir(root()).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void PyFtpServer::aim(FtpClient& client) const
{
    client.setHost(host());
    client.setPort(m_port);
    client.setUsername(user());
    client.setPassword(password());
}
