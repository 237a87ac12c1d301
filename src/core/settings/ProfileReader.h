#pragma once

#include "settings/ProfileEncoding.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Finds sections, keys and values in the bytes of a settings file, as the Windows profile functions read them:
// section and key names match without regard to letter case and to blanks around them, the first occurrence of a
// key counts, blanks at either end of a value and one pair of enclosing quotes are dropped. Lines may end in
// "\r\n" or "\n"; a UTF-8 byte order mark at the start is skipped.
class ProfileReader
{
public:
    // Where a key is, or where it would go.
    struct Location {
        bool sectionFound = false;
        // Where a new key of the section goes: after the last key line of its first occurrence, or after its header.
        qsizetype insertAt = 0;
        bool keyFound = false;
        qsizetype valueBegin = 0; // the raw value: from after "=" to the end of the line, line ending excluded
        qsizetype valueEnd = 0;
    };

    explicit ProfileReader(QByteArray data = QByteArray());

    const QByteArray& data() const { return m_data; }
    // Past a UTF-8 byte order mark, which is kept as it was.
    qsizetype bodyStart() const { return m_bodyStart; }
    ProfileEncoding::Kind encoding() const { return m_encoding; }

    Location locate(const QString& section, const QString& key) const;
    // The stored value, decoded and cut to maxLength characters; nothing when the section or the key is missing.
    std::optional<QString> value(const QString& section, const QString& key, qsizetype maxLength) const;
    // The line ending of the first line: "\r\n" or, by default, "\n".
    QByteArray lineEnding() const;
    // The text of a stretch of the file.
    QString decode(qsizetype begin, qsizetype end) const;

    // Whether two section or key names are the same to the profile functions.
    static bool sameName(const QString& a, const QString& b);

private:
    QByteArray m_data;
    qsizetype m_bodyStart = 0;
    ProfileEncoding::Kind m_encoding = ProfileEncoding::Utf8;
};
