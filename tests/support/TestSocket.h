#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The few socket calls of the scripted test server, one implementation per platform (TestSocket_posix.cpp,
// TestSocket_windows.cpp). Sockets are non-blocking, on 127.0.0.1 only; -1 stands for none.
namespace TestSocket
{
enum class Ready { Read, Write };

// A listener on 127.0.0.1; `port` 0 takes a free one and returns it. -1 when that fails.
int listenLoopback(std::uint16_t& port);
// A waiting connection; -1 when there is none or accepting fails.
int acceptOne(int listener);
// Connects from `source` (port chosen by the system) to host:port; -1 when that fails.
int connectLoopback(const char* source, const std::string& host, std::uint16_t port);
void close(int socket);

// Whether the socket became ready within `timeoutMs`: 1 ready, 0 not yet, -1 failed.
int wait(int socket, Ready what, int timeoutMs);
// Bytes sent or received, 0 for the end of the stream (receive), -1 on failure: see retry().
long long send(int socket, const char* bytes, std::size_t size);
long long receive(int socket, char* bytes, std::size_t size);
// Whether the last failed call only has to be repeated (the socket was not ready, or a signal came).
bool retry();
std::string lastError();

void setReceiveBuffer(int socket, int bytes);
} // namespace TestSocket
