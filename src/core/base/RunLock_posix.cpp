#include "base/RunLock.h"

#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<RunLock> RunLock::tryAcquire(const QString& lockPath, QString* failure)
{
    // Not through a symbolic link, and not inherited by anything the run starts: the lock must end with this process.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (failure)
            *failure = qt_error_string(errno);
        return nullptr;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (failure && error != EWOULDBLOCK)
            *failure = qt_error_string(error);
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(qintptr(fd)));
}

RunLock::~RunLock()
{
    ::close(int(m_handle));
}
