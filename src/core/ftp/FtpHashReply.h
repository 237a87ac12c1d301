#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A server's hash of a stored file: the digest's bytes and, where the reply states it, the byte range it covers as
// the server wrote it (the draft's HASH says "start-end"; servers differ on whether the end is the last byte or the
// one after it, so callers compare both readings).
struct FtpHashAnswer {
    QByteArray digest;
    std::optional<qint64> rangeStart;
    std::optional<qint64> rangeEnd;
};

// The last line of a 213 answer to HASH: "<algorithm> <start>-<end> <hex> <name>"; nothing when it is not that
// form or names another algorithm than `algorithm`.
std::optional<FtpHashAnswer> parseHashReply(const QString& text, const QString& algorithm);
// The last line of a 250 (or 213) answer to XSHA256 and its kin: the hex digest, possibly followed by the name;
// nothing when there is no hex digest of `digestBytes` bytes first.
std::optional<FtpHashAnswer> parseHashCommandReply(const QString& text, int digestBytes);
