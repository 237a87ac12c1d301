#pragma once

#include <QString>
#include <optional>

// The text of a 213 reply to SIZE: decimal digits, then nothing but blanks (RFC 3659 lets a server pad the line),
// within qint64; nothing otherwise.
std::optional<qint64> parseSizeReply(const QString& text);
