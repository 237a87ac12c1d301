#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// A settings file in the Windows profile (INI) format, read once when the object is made and written back by
// updateFile(). Section and key names match without regard to letter case. Everything a write does not touch
// (other sections and keys, comments, unknown lines, line endings) is written back byte for byte.
//
// Reading follows the Windows profile functions: blanks at either end of a value and one pair of enclosing
// quotes are dropped, and a value comes back cut to its first maxValueLength characters. A file that is not
// valid UTF-8 is read as Windows-1251 (files carried over from Windows installations); files are written as UTF-8.
//
// A value that a plain line would not give back unchanged (control characters, line breaks, blanks at either
// end, enclosing quotes, a lone surrogate, or a value that itself starts with the marker) is written as
// encodedMarker() followed by the value with "\\" for a backslash and "\uXXXX" for each such character.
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

    // Replaces the file on disk with the buffered changes in one step (write to a temporary file, then rename),
    // readable and writable by its owner only: the file holds the scrambled password. A failure leaves the file
    // as it was and throws AppError "Unable to write to <path>". Without buffered changes nothing is written.
    void updateFile();

    // The bytes updateFile() would write.
    QByteArray contents() const;

    static constexpr qsizetype maxValueLength = 2047;
    // Larger files are not read, and not overwritten either.
    static constexpr qint64 maxFileSize = 256ll * 1024 * 1024;
    static QString encodedMarker() { return QStringLiteral("{esc}"); }

    // The text written after "key=" for a value, and the value such a text reads back as (before the length cut).
    static QString encodeValue(const QString& value);
    static QString decodeValue(const QString& text);

private:
    ProfileFile() = default;

    struct Location;
    struct Write {
        QString section;
        QString key;
        QString value;
    };

    void setContents(QByteArray contents);
    std::optional<QString> find(const QString& section, const QString& key) const;
    Location locate(const QString& section, const QString& key) const;
    QString decode(qsizetype begin, qsizetype end) const;
    void appendOriginal(QByteArray& out, qsizetype begin, qsizetype end) const;
    QByteArray lineEnding() const;

    QString m_path;
    QByteArray m_data;
    qsizetype m_bodyStart = 0; // past a UTF-8 byte order mark, which is kept as it was
    bool m_utf8 = true;
    bool m_loaded = true; // false when the file exists but could not be read: overwriting it would lose it
    std::vector<Write> m_writes;
};
