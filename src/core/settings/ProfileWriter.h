#pragma once

#include "settings/ProfileReader.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The bytes of a settings file with values set: a value whose key exists replaces the old one in place, a new key
// goes after the last key line of its section, a new section goes at the end. Everything else (other sections and
// keys, comments, unknown lines, line endings, a byte order mark) stays byte for byte; a Windows-1251 file is
// converted to UTF-8 as a whole, so that it never mixes two encodings.
class ProfileWriter
{
public:
    struct Write {
        QString section;
        QString key;
        QString value;
    };

    // At most one write per section and key.
    static QByteArray apply(const ProfileReader& file, const std::vector<Write>& writes);
};
