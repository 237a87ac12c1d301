#pragma once

#include "settings/ProfileReader.h"
#include "settings/ProfileWriter.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// A settings file in the Windows profile (INI) format, read once when the object is made and written back by
// updateFile(). Section and key names match without regard to letter case. Everything a write does not touch
// (other sections and keys, comments, unknown lines, line endings) is written back byte for byte.
//
// Reading follows the Windows profile functions (ProfileReader), and a value comes back cut to its first
// maxValueLength characters. A file that is not valid UTF-8 is read as Windows-1251 (files carried over from
// Windows installations); files are written as UTF-8 (ProfileEncoding). A value that a plain line would not give
// back unchanged is written escaped (ProfileValue).
class ProfileFile
{
public:
    // Reads the file at path. A missing, unreadable or oversized file reads as empty; never throws.
    explicit ProfileFile(QString path);
    // A file made from the given bytes, as if read from disk; for checks that need no disk.
    static ProfileFile fromContents(const QByteArray& contents);

    const QString& path() const { return m_path; }

    // Whether the file holds a header of the section.
    bool hasSection(const QString& section) const;

    // The stored value, or defaultValue when the section or the key is missing.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The stored value taken as a whole number: non-zero gives true, zero false; anything else the default.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Buffered in memory until updateFile(); a later read on this object already sees the new value.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Replaces the file on disk with the buffered changes in one step (LocalFiles::replaceFile), readable and
    // writable by its owner only: the file holds the scrambled password. A failure leaves the file as it was and
    // throws AppError "Unable to write to <path>". Without buffered changes nothing is written.
    void updateFile();

    // The bytes updateFile() would write.
    QByteArray contents() const;

    static constexpr qsizetype maxValueLength = 2047;
    // Larger files are not read, and not overwritten either.
    static constexpr qint64 maxFileSize = 256ll * 1024 * 1024;

private:
    ProfileFile() = default;

    std::optional<QString> find(const QString& section, const QString& key) const;

    QString m_path;
    ProfileReader m_file;
    bool m_loaded = true; // false when the file exists but could not be read: overwriting it would lose it
    std::vector<ProfileWriter::Write> m_writes;
};
