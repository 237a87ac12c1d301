#pragma once

#include <QString>
#include <optional>

// The strict whole-number conversion used for port texts and boolean settings: leading blanks, one optional
// sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x" (x in either case); nothing may
// follow. Decimal values must fit a signed 32-bit integer; hexadecimal ones may use all 32 bits and wrap.
std::optional<qint32> parseStrictInt(const QString& text);
