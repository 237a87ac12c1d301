#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

class QFile;

// The local file system as the program needs it, one implementation per platform (LocalFiles_posix.cpp,
// LocalFiles_windows.cpp). Paths are used exactly as given; callers turn away texts with an embedded NUL.
namespace LocalFiles
{

// A file of a folder listing: its bare name, size and last-write time in whole seconds since 1970-01-01 UTC.
struct ListedFile {
    QString name;
    qint64 size = 0;
    qint64 modifiedUtcSeconds = 0;
};

// Which names a listing keeps. `mayMatch` is a cheap first test on the name in the file-name encoding
// (QFile::encodeName), false only for names that cannot match; `matches` decides on the name itself.
struct NameFilter {
    std::function<bool(QByteArrayView encodedName)> mayMatch;
    std::function<bool(const QString& name)> matches;
};

// A calendar time in the current zone.
struct LocalTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// Whether the path names an existing folder; links are followed.
bool isFolder(const QString& path);

// Calls `found` for each regular file of the folder whose name the filter keeps, in the order the system lists
// them. Links are followed (a link to a file counts as that file); folders, dangling links and special files
// (pipes, sockets, devices) are left out, and so are names the file-name encoding cannot represent, since they
// could not be opened again. An unreadable folder lists nothing.
void listFiles(const QString& folder, const NameFilter& filter, const std::function<void(const ListedFile&)>& found);

// The last-write time of a file from its metadata, without opening it; nothing when it cannot be read.
std::optional<qint64> modifiedUtcSeconds(const QString& path);

// The calendar form of an instant by the current zone rules, read afresh on every call (a changed TZ counts);
// nothing when the instant has none.
std::optional<LocalTime> toLocalTime(qint64 utcSeconds);

// The reason openRegularFile() gives for a pipe, a device or a folder.
inline QString notRegularFileReason()
{
    return QStringLiteral("It is not a regular file.");
}

// Opens a regular file for unbuffered reading into `file`, without waiting: a pipe, a device or a folder is
// refused. Returns the reason when it fails (a sentence for the user's error text), nothing when the file is open.
std::optional<QString> openRegularFile(QFile& file, const QString& path);

// Opens the transfer log for appending into `file`, creating it readable and writable by its owner only and
// tightening an existing one to that. A symbolic link, a pipe, a device or a folder is refused, so a log name planted
// as a link can never make the program write to another file. Returns the reason when it fails.
std::optional<QString> openPrivateLog(QFile& file, const QString& path);

// Replaces the file with `bytes` in one step: they go to a new file beside it, readable and writable by its owner
// only, reach the disk, and only then take the file's name, so a failure at any point leaves the old file whole.
// A symbolic link is followed and stays a link. False when it fails.
bool replaceFile(const QString& path, const QByteArray& bytes);

// Replaces a file of the program's own with `bytes` in one step, as replaceFile() does, for files that name servers
// and steer runs: the new file is readable and writable by its owner only, whatever the old one was, and a symbolic
// link, a folder or any other non-regular file at the path is refused, neither followed nor replaced, so a planted
// link can never make the program write elsewhere. Returns the reason when it fails; the old file is then whole.
std::optional<QString> replacePrivateFile(const QString& path, const QByteArray& bytes);

// Opens a file of the program's own for reading into `file`, refusing a symbolic link, a pipe, a device or a folder in
// its place. Returns the reason when it fails.
std::optional<QString> openPrivateFile(QFile& file, const QString& path);

} // namespace LocalFiles
