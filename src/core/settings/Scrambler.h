#pragma once

#include <QString>

// The stored FTP password is not kept in clear: each character is XOR-ed with a letter of the installation key.

// The classic scramble, shared with files written by earlier versions: text position i (counted from 1) pairs
// with key position (i mod n) + 1; only the low 8 bits of each character take part, and the result byte is
// sign-extended to 16 bits (0x80..0xFF give U+FF80..U+FFFF). A zero byte stays inside the result as U+0000.
// Applying it twice gives back every character of U+0000..U+007F. The key must not be empty.
QString scramblePass(const QString& text, const QString& key);

// The same pairing, but the high 8 bits of each character are kept as they are, so applying it twice gives back
// every character. Used for passwords that the classic scramble cannot hold.
QString scramblePassKeepingHighBits(const QString& text, const QString& key);

// The value of the key PassFtp for a password. Passwords of U+0000..U+007F get the classic scrambled form, which
// earlier versions read the same way; any other password gets storedPasswordMarker() followed by the
// high-bit-keeping scramble. The classic form can never contain the marker, so the two forms never collide.
QString storedPassword(const QString& password, const QString& key);
// The password a stored PassFtp value holds: the inverse of storedPassword(), and the classic unscramble for
// every value without the marker (as earlier versions read it).
QString passwordFromStored(const QString& stored, const QString& key);

// U+00A7: outside U+0000..U+007F and U+FF80..U+FFFF, the only characters the classic scramble produces.
inline constexpr char16_t storedPasswordMarker = u'\u00A7';
