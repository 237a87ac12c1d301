#pragma once

#include <asio/ip/tcp.hpp>

// TCP keepalive on the control connection: it is silent while a large file goes through the data connection, and a
// NAT router or firewall that forgets a silent connection would swallow the server's final reply. Probes after
// KeepAliveIdle of silence, then every KeepAliveInterval; one file per platform (SocketKeepAlive_linux.cpp,
// SocketKeepAlive_windows.cpp, SocketKeepAlive_none.cpp: the system's own times).
inline constexpr int KeepAliveIdleSeconds = 60;
inline constexpr int KeepAliveIntervalSeconds = 15;

// Best effort: a system that refuses an option leaves the connection as it was.
void enableKeepAlive(asio::ip::tcp::socket& socket) noexcept;
