#include "SystemCalls.h"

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
int makeFile(const QByteArray&)
{
    return none();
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

int makeDirectory(const QByteArray&)
{
    return none();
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

int sendSignal(qint64, int)
{
    return none();
}

bool runningAsRoot()
{
    return false;
}

long peakMemoryKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return long(counters.PeakWorkingSetSize / 1024);
}
} // namespace SystemCalls
