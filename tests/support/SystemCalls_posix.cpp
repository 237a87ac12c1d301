/*
 * Passes most requests straight to the Linux call, so -1 and errno reach the test unchanged. The
 * longer functions put several calls together: creating and sizing a file, running work in a
 * forked child, and reading the process's own figures.
 */
#include "SystemCalls.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SystemCalls
{
int makeFile(const QByteArray& path, qint64 size)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // ftruncate extends the empty file with zeros without writing them.
    const int resized = size > 0 ? ::ftruncate(fd, off_t(size)) : 0;
    // close comes first in the condition, so the descriptor is released even when the resize
    // failed.
    return ::close(fd) == 0 && resized == 0 ? 0 : -1;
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

int setModified(const QByteArray& path, qint64 utcSeconds)
{
    // The first entry is the access time, the second the modification time; both get the same
    // second.
    const timespec times[2] = { { time_t(utcSeconds), 0 }, { time_t(utcSeconds), 0 } };
    return ::utimensat(AT_FDCWD, path.constData(), times, 0);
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
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(4);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    // An exit status keeps 8 bits, so work that returns 256 comes back as 0.
    return WEXITSTATUS(status);
}

const int hangUpSignal = SIGHUP;

int sendSignal(qint64 pid, int signal)
{
    return ::kill(pid_t(pid), signal);
}

std::size_t openHandles()
{
    std::size_t count = 0;
    // The iterator's own descriptor on the directory is counted too.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

long peakMemoryKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this figure in KiB already.
    return usage.ru_maxrss;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

bool ownerOnly(const QString& path)
{
    // The mask takes in the set-id and sticky bits, so 04600 does not pass as 0600.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 07777) == 0600;
}
} // namespace SystemCalls
