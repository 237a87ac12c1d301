#include "base/LocalFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

QString symbolicLinkText()
{
    return QStringLiteral("Это символическая ссылка.");
}

QString notRegularText()
{
    return QStringLiteral("Это не обычный файл.");
}
} // namespace

namespace LocalFiles
{

bool isFolder(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A raw directory read: folders of many thousands of files are common, and only the few names that pass the
// filter's byte test are ever stat'ed or turned into strings.
void listFiles(const QString& folder, const NameFilter& filter, const std::function<void(const ListedFile&)>& found)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* ent = ::readdir(dir)) {
        if (ent->d_type == DT_DIR)
            continue;
        const size_t length = std::strlen(ent->d_name);
        const QByteArrayView rawName(ent->d_name, qsizetype(length));
        if (!filter.mayMatch(rawName))
            continue;
        const QString name = QFile::decodeName(rawName.toByteArray());
        // A name that does not decode cleanly would be encoded back to other bytes and could not be opened.
        if (QFile::encodeName(name) != rawName || !filter.matches(name))
            continue;
        struct stat st;
        // Follows links: a link to a file is listed as that file, a dangling one or a link to a folder is not.
        // Pipes and devices are left out, since reading one for the upload could block forever.
        if (::fstatat(dirFd, ent->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        found({ name, qint64(st.st_size), qint64(st.st_mtim.tv_sec) });
    }
    ::closedir(dir);
}

std::optional<qint64> modifiedUtcSeconds(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.st_mtim.tv_sec);
}

std::optional<LocalTime> toLocalTime(qint64 utcSeconds)
{
    // tzset() re-reads TZ only when it changed, so calling it per stamp costs a getenv and a compare.
    ::tzset();
    const time_t t = static_cast<time_t>(utcSeconds);
    struct tm local;
    if (::localtime_r(&t, &local) == nullptr)
        return std::nullopt;
    return LocalTime { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min };
}

std::optional<QString> openRegularFile(QFile& file, const QString& path)
{
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; the check on the open descriptor
    // then turns away pipes, devices and folders, whatever replaced the file since the scan saw it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + u'.';
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegularFileReason();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> openPrivateLog(QFile& file, const QString& path)
{
    // O_NOFOLLOW refuses a link in the last place of the path; O_NONBLOCK keeps a pipe from holding up the run.
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("Это символическая ссылка.")
                              : QString::fromLocal8Bit(std::strerror(errno)) + u'.';
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("Это не обычный файл.");
    }
    // A log made by an older version, or by hand, may be readable by others; the lines name the server and user.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno)) + u'.';
        ::close(fd);
        return reason;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

// The temporary file has mode 0600 (mkstemp), and the new name reaches the disk with its folder. (QSaveFile is not
// used: Qt 6.4 commits a file whose write failed with ENOSPC, and syncs nothing.)
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QString target = path;
    for (int depth = 0; depth < 32 && QFileInfo(target).isSymLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    const QByteArray finalName = QFile::encodeName(target);
    QByteArray tempName = finalName + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.constData(), finalName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // A failure to sync the folder no longer endangers the old data.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

std::optional<QString> replacePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray finalName = QFile::encodeName(path);
    struct stat st;
    if (::lstat(finalName.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return symbolicLinkText();
        if (!S_ISREG(st.st_mode))
            return notRegularText();
    } else if (errno != ENOENT) {
        return errnoText(errno);
    }
    // A link that appears at the name after the check is replaced by the rename, never written through: the bytes only
    // ever go to the new file, which mkostemp made with O_EXCL.
    QByteArray tempName = finalName + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return errnoText(errno);
    int error = 0;
    errno = 0;
    // mkostemp's 0600 is narrowed further by an unusual umask (0400 could not be replaced again).
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tempName.constData(), finalName.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tempName.constData());
        return errnoText(error);
    }
    // A failure to sync the folder no longer endangers the old data.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

std::optional<QString> openPrivateFile(QFile& file, const QString& path)
{
    // O_NOFOLLOW refuses a link in the last place of the path; O_NONBLOCK keeps a pipe from holding up the run.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? symbolicLinkText() : errnoText(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegularText();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace LocalFiles
