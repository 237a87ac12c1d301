#pragma once

// SIGINT and SIGTERM (and SIGHUP where there is one) ask a command-line run to stop; the run checks between its
// steps and ends cleanly. One implementation per platform (StopSignal_posix.cpp, StopSignal_windows.cpp).
namespace StopSignal
{
void install();
// The signal that asked to stop, or 0.
int received();
} // namespace StopSignal

// Records the signal for received(); what install() hands to the system.
extern "C" void stopSignalHandler(int signal);
