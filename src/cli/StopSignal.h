#pragma once

// SIGINT and SIGTERM ask a command-line run to stop; the run checks between its steps and ends cleanly.
namespace StopSignal
{
void install();
// The signal that asked to stop, or 0.
int received();
} // namespace StopSignal
