#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The two encodings a settings file comes in: UTF-8, which the program writes, and Windows-1251, which files
// carried over from Windows installations may still be in.
class ProfileEncoding
{
public:
    enum Kind { Utf8, Windows1251 };

    // UTF-8 when the bytes are strictly valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
    // anything else is taken for Windows-1251, which gives every byte a character.
    static Kind detect(QByteArrayView bytes);
    // The text of bytes in the given encoding. A U+FEFF at the start is part of the text, not a byte order mark.
    static QString decode(QByteArrayView bytes, Kind kind);
    // Appends the bytes as UTF-8: UTF-8 as it is, Windows-1251 converted.
    static void appendAsUtf8(QByteArray& out, QByteArrayView bytes, Kind kind);
};
