#include "SystemCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <windows.h>
// After windows.h, whose types it needs.
#include <psapi.h>

namespace
{
int none()
{
    errno = ENOSYS;
    return -1;
}
} // namespace

namespace SystemCalls
{
int makeFile(const QByteArray& path, qint64 size)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size) ? 0 : -1;
}

int removeName(const QByteArray&)
{
    return none();
}

int makeFifo(const QByteArray&)
{
    return none();
}

int makeSymlink(const QByteArray&, const QByteArray&)
{
    return none();
}

int makeDirectory(const QByteArray& path)
{
    return QDir().mkdir(QFile::decodeName(path)) ? 0 : -1;
}

int setModified(const QByteArray& path, qint64 utcSeconds)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC), QFileDevice::FileModificationTime)
        ? 0
        : -1;
}

int changeMode(const QByteArray&, unsigned)
{
    return none();
}

int lockExclusive(int)
{
    return none();
}

int mountSmallTmpfs(const QByteArray&)
{
    return none();
}

void unmount(const QByteArray&) { }

int runAsNobody(const std::function<int()>&)
{
    return none();
}

// Its Unix number, for the names of tests that are left out here.
const int hangUpSignal = 1;

int sendSignal(qint64, int)
{
    return none();
}

bool runningAsRoot()
{
    return false;
}

std::size_t openHandles()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

long peakMemoryKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return long(counters.PeakWorkingSetSize / 1024);
}
} // namespace SystemCalls
