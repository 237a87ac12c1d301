#include "ftp/LocalSourceFile.h"

#include "base/AppError.h"

#include <QDir>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

LocalSourceFile::LocalSourceFile(const QString& path)
    : m_path(path)
{
    const auto refuse = [&path](const QString& reason) {
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
    };
#ifdef Q_OS_WIN
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        refuse(m_file.errorString());
#else
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; the check on the open descriptor
    // then turns away pipes, devices and folders, whatever replaced the file since the scan saw it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)) + u'.');
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(QStringLiteral("It is not a regular file."));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(m_file.errorString());
    }
#endif
    m_sizeAtOpen = m_file.size();
    m_changedAtOpen = m_file.fileTime(QFileDevice::FileModificationTime);
}

qint64 LocalSourceFile::read(char* data, qint64 max)
{
    const qint64 got = m_file.read(data, max);
    if (got < 0)
        throw AppError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
    return got;
}

void LocalSourceFile::requireUnchanged(qint64 sent) const
{
    // A file rewritten while it was read arrives torn: part old, part new content, or cut short. The server has
    // taken it, but it must not pass for a copy of the file.
    if (sent != m_sizeAtOpen || m_file.size() != sent
        || m_file.fileTime(QFileDevice::FileModificationTime) != m_changedAtOpen)
        throw AppError(
            QStringLiteral("The file \"%1\" changed while it was being sent.").arg(QDir::toNativeSeparators(m_path)));
}
