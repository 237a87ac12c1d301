#include "upload/UploadLog.h"

#include "base/LocalFiles.h"
#include "base/PrintableText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
// A tab or a line break inside a field (a file name may hold them) would shift the columns or forge a line.
QString field(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("-");
    return printableText(text, ControlCharacters::C0AndDelete);
}
} // namespace

QString UploadLog::localTimeStamp(const QDateTime& time)
{
    // Always with a numeric offset, "+00:00" included, so every line reads the same way.
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

UploadLog::UploadLog(QString path)
    : m_path(std::move(path))
{
}

QString UploadLog::besideSettings(const QString& settingsPath)
{
    return QFileInfo(settingsPath).absoluteDir().filePath(QStringLiteral("upload.log"));
}

QString UploadLog::format(const Entry& entry, const QString& localTime)
{
    const double mib = double(entry.bytes) / (1024.0 * 1024.0);
    const double rate = entry.seconds > 0 ? mib / entry.seconds : 0.0;
    const QStringList fields { localTime, field(entry.server), field(entry.user), field(entry.remoteDir),
        field(entry.fileName), QString::number(entry.bytes), QString::number(entry.seconds, 'f', 3),
        QString::number(rate, 'f', 2), field(entry.result) };
    return fields.join(u'\t');
}

void UploadLog::rotateIfFull() const
{
    // A link is never renamed: the open that follows refuses it, and the log stays where it is.
    const QFileInfo info(m_path);
    if (info.isSymLink() || !info.isFile() || info.size() < maxSize)
        return;
    const QString older = m_path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(m_path, older);
}

std::optional<QString> UploadLog::append(const Entry& entry) const
{
    if (m_path.isEmpty())
        return std::nullopt;
    rotateIfFull();
    QFile file;
    if (const std::optional<QString> failure = LocalFiles::openPrivateLog(file, m_path))
        return failure;
    const QByteArray line = (format(entry, localTimeStamp(QDateTime::currentDateTime())) + u'\n').toUtf8();
    if (file.write(line) != line.size() || !file.flush())
        return file.errorString();
    return std::nullopt;
}
