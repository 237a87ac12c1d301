/*
 * Reads a file's identity by path or by open descriptor; both ways convert through fromStat(), so
 * their results can be compared with each other.
 */
#include "base/FileIdentity.h"

#include <QFile>
#include <sys/stat.h>

namespace
{
qint64 nanoseconds(const timespec& time)
{
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity fromStat(const struct stat& info)
{
    FileIdentity identity;
    identity.size = qint64(info.st_size);
    identity.modifiedNs = nanoseconds(info.st_mtim);
    identity.changedNs = nanoseconds(info.st_ctim);
    identity.device = quint64(info.st_dev);
    identity.file = quint64(info.st_ino);
    identity.links = quint64(info.st_nlink);
    return identity;
}
} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return fromStat(info);
}

std::optional<FileIdentity> FileIdentity::ofHandle(int handle)
{
    struct stat info {
    };
    // Describes the file held open, even after its name was deleted or given to another file.
    if (::fstat(handle, &info) != 0)
        return std::nullopt;
    return fromStat(info);
}
