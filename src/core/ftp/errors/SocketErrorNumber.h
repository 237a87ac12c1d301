#pragma once

// The Windows Sockets number of a failure that the system reports with its own number (errno on Linux); 0 when
// it has none. One implementation per platform: SocketErrorNumber_posix.cpp, SocketErrorNumber_windows.cpp.
int windowsSocketNumber(int systemNumber);
