#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A test server run as a child process: it prints its port on its first line and ends when its standard input is
// closed. The child is killed if it does not go by itself within a few seconds of stop().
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
    int m_stdin = -1;
    unsigned short m_port = 0;
};
