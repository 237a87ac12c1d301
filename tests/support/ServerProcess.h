#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A test server run as a child process: it prints its port on its first line and ends when its standard input is
// closed. The child is killed if it does not go by itself within a few seconds of stop().
// ServerProcess_posix.cpp starts it itself. The servers are Linux programs, so a Windows build of the tests, run
// under wine, has them started by server_broker.py (scripts/test-windows.sh runs it): ServerProcess_windows.cpp
// sends it the command line over 127.0.0.1, and the closed connection is the closed standard input.
class ServerProcess
{
public:
    // Starts argv[0] with the arguments and waits for the port line.
    explicit ServerProcess(const std::vector<std::string>& argv);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned short port() const { return m_port; }
    void stop();

private:
    pid_t m_pid = -1;
    // The child's standard input; under wine, the socket to the broker.
    long long m_stdin = -1;
    unsigned short m_port = 0;
};
