#include "ftp/transport/ZeroCopySend.h"

#include "ftp/transport/FtpStream.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/sendfile.h>

namespace
{
// sendfile(2) takes no MSG_NOSIGNAL: a write to a connection the peer has reset raises SIGPIPE, which would end the
// program. The signal is held back on this thread for the call, and one the call raised (also with a partial
// count returned) is taken away unseen.
class SigpipeHeld
{
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        m_wasPending = pipePending();
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~SigpipeHeld()
    {
        if (!m_wasPending && pipePending()) {
            const timespec none {};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    static bool pipePending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t m_pipe;
    sigset_t m_before;
    bool m_wasPending = false;
};
} // namespace

bool zeroCopyAvailable()
{
    return true;
}

ZeroCopyResult zeroCopySend(FtpStream& data, int file, std::size_t max)
{
    const SigpipeHeld held;
    while (true) {
        const ssize_t sent = ::sendfile(data.socket().native_handle(), file, nullptr, max);
        if (sent > 0)
            return { ZeroCopyResult::Sent, std::size_t(sent), {} };
        if (sent == 0)
            return { ZeroCopyResult::EndOfFile, 0, {} };
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return { ZeroCopyResult::Full, 0, {} };
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return { ZeroCopyResult::Refused, 0, {} };
        return { ZeroCopyResult::Failed, 0, std::error_code(error, std::system_category()) };
    }
}
