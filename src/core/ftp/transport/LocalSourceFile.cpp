#include "ftp/transport/LocalSourceFile.h"

#include "base/LocalFiles.h"
#include "ftp/errors/FtpLocalFileError.h"

LocalSourceFile::LocalSourceFile(const QString& path)
    : m_path(path)
{
    if (const std::optional<QString> reason = LocalFiles::openRegularFile(m_file, path))
        throw FtpLocalFileError(*reason == LocalFiles::notRegularFileReason() ? FtpLocalFileError::Kind::NotRegular
                                                                              : FtpLocalFileError::Kind::Open,
            path, *reason);
    m_sizeAtOpen = m_file.size();
    m_identityAtOpen = FileIdentity::ofHandle(m_file.handle());
}

void LocalSourceFile::seek(qint64 position)
{
    if (!m_file.seek(position))
        throw FtpLocalFileError(FtpLocalFileError::Kind::Read, m_path, m_file.errorString());
}

qint64 LocalSourceFile::read(char* data, qint64 max)
{
    const qint64 got = m_file.read(data, max);
    if (got < 0)
        throw FtpLocalFileError(FtpLocalFileError::Kind::Read, m_path, m_file.errorString());
    return got;
}

void LocalSourceFile::requireUnchanged(qint64 sent) const
{
    // A file rewritten while it was read arrives torn: part old, part new content, or cut short. The server has
    // taken it, but it must not pass for a copy of the file.
    const std::optional<FileIdentity> now = FileIdentity::ofHandle(m_file.handle());
    if (sent != m_sizeAtOpen || m_file.size() != sent || !m_identityAtOpen || !now
        || !now->sameContentAs(*m_identityAtOpen))
        throw FtpLocalFileError(FtpLocalFileError::Kind::Changed, m_path);
}
