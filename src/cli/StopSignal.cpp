#include "cli/StopSignal.h"

#include <csignal>

namespace
{
volatile std::sig_atomic_t g_received = 0;

extern "C" void onStopSignal(int signal)
{
    g_received = signal;
}
} // namespace

void StopSignal::install()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

int StopSignal::received()
{
    return g_received;
}
