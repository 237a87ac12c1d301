#include "SystemCalls.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SystemCalls
{
int makeFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    return fd < 0 ? -1 : ::close(fd);
}

int removeName(const QByteArray& path)
{
    return ::unlink(path.constData());
}

int makeFifo(const QByteArray& path)
{
    return ::mkfifo(path.constData(), 0644);
}

int makeSymlink(const QByteArray& target, const QByteArray& link)
{
    return ::symlink(target.constData(), link.constData());
}

int makeDirectory(const QByteArray& path)
{
    return ::mkdir(path.constData(), 0755);
}

int changeMode(const QByteArray& path, unsigned mode)
{
    return ::chmod(path.constData(), mode_t(mode));
}

int lockExclusive(int fd)
{
    return ::flock(fd, LOCK_EX);
}

int mountSmallTmpfs(const QByteArray& path)
{
    return ::mount("tmpfs", path.constData(), "tmpfs", 0, "size=16k");
}

void unmount(const QByteArray& path)
{
    ::umount(path.constData());
}

int runAsNobody(const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(4);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int sendSignal(qint64 pid, int signal)
{
    return ::kill(pid_t(pid), signal);
}

long peakMemoryKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}
} // namespace SystemCalls
