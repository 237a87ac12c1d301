/*
 * Makes files and folders through Qt, answers the Unix-only requests through none(), and asks
 * Windows itself about access lists, handles and memory. ownerOnly() is the long one: it finds the
 * user behind the process, reads the file's access list and goes through its entries until one
 * lets somebody else in.
 */
#include "SystemCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <string>
#include <windows.h>
// After windows.h, whose types it needs.
#include <aclapi.h>
#include <psapi.h>
#include <vector>

namespace
{
// The shared answer of the Unix-only calls: errno is set on each call, so a test reads ENOSYS and
// not an older error.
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
    QFile file(QString::fromUtf8(path));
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
    return QDir().mkdir(QString::fromUtf8(path)) ? 0 : -1;
}

int setModified(const QByteArray& path, qint64 utcSeconds)
{
    QFile file(QString::fromUtf8(path));
    // Setting a file time needs a handle open for writing. The time is given in UTC, so the local
    // zone does not shift it.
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

bool ownerOnly(const QString& path)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // The first query has no buffer and fails on purpose; it yields the size needed, which covers
    // the TOKEN_USER and the SID stored behind it.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool haveUser = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!haveUser)
        return false;
    // Points into `user`, so that buffer has to live until the last EqualSid.
    const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize))
        return false;

    // The list lies inside the descriptor: only the descriptor is freed, and not before the loop
    // is done.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (::GetNamedSecurityInfoW(
            name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    // No access list at all lets everyone in.
    bool only = dacl != nullptr;
    // Stays false for an empty list, which lets nobody in, so such a file does not count as
    // readable by its owner.
    bool selfReadsAndWrites = false;
    // Stops at the first entry that settles the answer as no. Entries of other types, such as
    // denials, are passed over.
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            only = false;
        else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            // The SID is stored in the entry itself, starting at this field.
            const PSID sid = &allowed->SidStart;
            // Both sets of rights must be there in full: together they are 0x12019F, so a
            // read-only entry of 0x120089 fails the comparison.
            if (::EqualSid(sid, self))
                selfReadsAndWrites = (allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE))
                    == (FILE_GENERIC_READ | FILE_GENERIC_WRITE);
            else if (!::EqualSid(sid, systemSid))
                only = false;
        }
    }
    ::LocalFree(descriptor);
    return only && selfReadsAndWrites;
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
    // On failure the result is -1; otherwise bytes are turned into KiB, so 10485760 gives 10240.
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return long(counters.PeakWorkingSetSize / 1024);
}
} // namespace SystemCalls
