#include "cli/StopSignal.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

void StopSignal::install()
{
    // A descriptor 0-2 left closed by the caller would be handed to the lock or the log, and status lines would then
    // land in them: each closed one is filled with /dev/null first.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    struct sigaction action {
    };
    action.sa_handler = stopSignalHandler;
    sigemptyset(&action.sa_mask);
    // A dropped ssh session (SIGHUP) stops a run as SIGINT and SIGTERM do: cleanly, with ABOR and the log line.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
    // A reader that went away (`| head -1`) must not end the upload: what cannot be written is dropped.
    ::signal(SIGPIPE, SIG_IGN);
}
