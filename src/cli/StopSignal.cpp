/*
 * Keeps the number of the latest signal in one variable, which the run polls.
 */
#include "cli/StopSignal.h"

#include <csignal>

namespace
{
volatile std::sig_atomic_t g_received = 0;
} // namespace

extern "C" void stopSignalHandler(int signal)
{
    g_received = signal;
}

int StopSignal::received()
{
    return g_received;
}
