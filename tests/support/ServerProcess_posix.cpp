/*
 * Starts the server with posix_spawn and keeps two pipes to it: one feeds its standard input, the
 * other brings back its output until the port line has come. The constructor returns once the port
 * is known, or throws with the child already stopped. The write end of the input pipe is the
 * child's lifeline: stop() closes it, waits for the child to leave and kills it otherwise.
 */
#include "ServerProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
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
            throw std::runtime_error("the test server did not report its port");
        // Waits no longer than what is left of the 20 seconds. A timeout or an interrupted poll
        // goes round again, and the check above ends the loop.
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            throw std::runtime_error("the test server ended before reporting its port");
        line.append(buffer, std::size_t(got));
    }
    return line;
}
} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments)
{
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // hide the end of input from it. The copies that dup2 makes as 0 and 1 do not carry the flag.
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
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent gives up the child's ends. With out[1] still open here, readPortLine would see no
    // end of stream when the child dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    if (spawned != 0) {
        m_pid = -1;
        ::close(out[0]);
        throw std::runtime_error("cannot start " + arguments.front() + " for a test server");
    }
    try {
        m_port = static_cast<unsigned short>(std::stoi(readPortLine(out[0])));
    } catch (...) {
        ::close(out[0]);
        // The destructor does not run for a constructor that throws, so the child is ended here.
        stop();
        throw;
    }
    ::close(out[0]);
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG gives 0 while the child runs; its pid means that it has ended and been reaped.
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
