#pragma once

#include <QString>
#include <optional>

// The text of a 213 reply to SIZE: decimal digits only, the whole text, within qint64; nothing otherwise.
std::optional<qint64> parseSizeReply(const QString& text);
