/*
 * Registers the shared handler for one delivery per signal: the runtime restores the default
 * action before it calls the handler.
 */
#include "cli/StopSignal.h"

#include <csignal>

void StopSignal::install()
{
    std::signal(SIGINT, stopSignalHandler);
    std::signal(SIGTERM, stopSignalHandler);
}
