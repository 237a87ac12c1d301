#include "settings/ProfileFile.h"

#include "base/AppError.h"
#include "base/LocalFiles.h"
#include "base/StrictInt.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

ProfileFile::ProfileFile(QString path)
    : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return;
    m_loaded = false;
    // Only a regular file is read: a folder, a device or a pipe (which could block forever) counts as unreadable.
    if (!info.isFile() || info.size() > maxFileSize)
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // As much as the file holds, and one byte more to see it grow; never a buffer of the whole limit at once, which
    // cost every read of the settings a tenth of a second on Windows.
    QByteArray data;
    qint64 want = std::min(info.size(), maxFileSize) + 1;
    while (data.size() <= maxFileSize) {
        const QByteArray part = file.read(std::min(want, maxFileSize + 1 - data.size()));
        if (part.isEmpty())
            break;
        data += part;
        want = 64 * 1024;
    }
    if (file.error() != QFileDevice::NoError || data.size() > maxFileSize)
        return;
    m_file = ProfileReader(std::move(data));
    m_loaded = true;
}

ProfileFile ProfileFile::fromContents(const QByteArray& contents)
{
    ProfileFile file;
    file.m_file = ProfileReader(contents);
    return file;
}

bool ProfileFile::hasSection(const QString& section) const
{
    return m_file.locate(section, QString()).sectionFound;
}

std::optional<QString> ProfileFile::find(const QString& section, const QString& key) const
{
    // A value written on this object but not yet saved reads as it will read from the saved file.
    for (const ProfileWriter::Write& write : m_writes) {
        if (ProfileReader::sameName(write.section, section) && ProfileReader::sameName(write.key, key))
            return write.value.left(maxValueLength);
    }
    return m_file.value(section, key, maxValueLength);
}

QString ProfileFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return find(section, key).value_or(defaultValue);
}

bool ProfileFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    const std::optional<QString> text = find(section, key);
    if (!text)
        return defaultValue;
    const std::optional<qint32> number = parseStrictInt(*text);
    return number ? *number != 0 : defaultValue;
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value)
{
    for (ProfileWriter::Write& write : m_writes) {
        if (ProfileReader::sameName(write.section, section) && ProfileReader::sameName(write.key, key)) {
            write.value = value;
            return;
        }
    }
    m_writes.push_back({ section, key, value });
}

void ProfileFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray ProfileFile::contents() const
{
    return ProfileWriter::apply(m_file, m_writes);
}

void ProfileFile::updateFile()
{
    if (m_writes.empty())
        return;
    const auto refuse = [this] { throw AppError(QStringLiteral("Unable to write to %1").arg(m_path)); };
    if (!m_loaded)
        refuse();
    const QFileInfo info(m_path);
    // A file made read-only is left alone, whoever runs the program (root would otherwise ignore the mode).
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.exists() && (!info.isFile() || !info.isWritable() || !(info.permissions() & anyWrite)))
        refuse();
    QByteArray out = contents();
    if (!LocalFiles::replaceFile(m_path, out))
        refuse();
    m_file = ProfileReader(std::move(out));
    m_writes.clear();
}
