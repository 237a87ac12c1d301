#include "base/FileIdentity.h"

#include <io.h>
#include <windows.h>

namespace
{
// 100 ns units from 1601 to 1970: counted from 1970, nanoseconds fit in 64 bits until 2262.
constexpr qint64 unixEpochTicks = 116444736000000000;

qint64 ticksToNs(qint64 ticks)
{
    return (ticks - unixEpochTicks) * 100;
}

qint64 fileTimeNs(const FILETIME& time)
{
    return ticksToNs(qint64((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

std::optional<FileIdentity> fromHandle(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_BASIC_INFO basic {};
    if (!GetFileInformationByHandle(file, &info)
        || !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    FileIdentity identity;
    identity.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    identity.modifiedNs = fileTimeNs(info.ftLastWriteTime);
    // The change time moves with any change of the file's content or attributes, as st_ctime does.
    identity.changedNs = ticksToNs(basic.ChangeTime.QuadPart);
    identity.device = info.dwVolumeSerialNumber;
    identity.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.links = info.nNumberOfLinks;
    return identity;
}
} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path)
{
    // No access rights asked: the facts need none, and a file open elsewhere for writing is still read.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<FileIdentity> identity = fromHandle(file);
    CloseHandle(file);
    return identity;
}

std::optional<FileIdentity> FileIdentity::ofHandle(int handle)
{
    const intptr_t file = _get_osfhandle(handle);
    if (file == -1)
        return std::nullopt;
    return fromHandle(reinterpret_cast<HANDLE>(file));
}
