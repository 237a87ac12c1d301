#pragma once

#include <QString>
#include <optional>

// What tells one version of a local file from another without reading it: its size, its last-write and last-change
// times at the system's full precision, and which file it is on which volume. A file rewritten with its size and
// last-write time put back (cp -p, rsync -t, unzip) still gets a new change time, and a file replaced by another
// under the same name gets a new identity. One implementation per platform (FileIdentity_posix.cpp,
// FileIdentity_windows.cpp).
struct FileIdentity {
    qint64 size = -1;
    qint64 modifiedNs = 0; // since 1970-01-01 UTC
    qint64 changedNs = 0;
    quint64 device = 0; // the volume's serial number on Windows
    quint64 file = 0; // the inode; the file index on Windows
    quint64 links = 0; // names the file has; not part of its version

    bool operator==(const FileIdentity& other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs
            && device == other.device && file == other.file;
    }
    // The same bytes as far as the facts tell, for a file held open: a change time moved together with the number of
    // names (the file deleted or linked while it is read) leaves its content as it was.
    bool sameContentAs(const FileIdentity& other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && device == other.device && file == other.file
            && (changedNs == other.changedNs || links != other.links);
    }

    // The facts of the file the path names (links followed); nothing when it cannot be read.
    static std::optional<FileIdentity> of(const QString& path);
    // The same for an open file.
    static std::optional<FileIdentity> ofHandle(int handle);
};
