#pragma once

#include <QString>
#include <optional>

// What a server tells of one name in a folder: whether it is there and a file or a folder, its size and its
// permission bits, as far as the answer says.
struct FtpEntryFacts {
    enum class Type { Missing, File, Folder, Unknown };
    Type type = Type::Unknown;
    std::optional<qint64> size;
    std::optional<int> mode; // the permission bits, 07777 at most
};

// The facts line of a 250 answer to "MLST name" (RFC 3659): type, size and UNIX.mode (any case).
FtpEntryFacts parseMlstReply(const QString& text);
// The answer to "STAT name" (a 211, 212 or 213 listing over the control connection, in the Unix "ls -l" form most
// servers use): the line for the name itself gives a file and its facts; a "." line of a folder, or a line for the
// name that starts with 'd', a folder. Anything else leaves the type Unknown: an empty listing is a missing name or
// an empty folder alike.
FtpEntryFacts parseStatListing(const QString& text, const QString& name);
// The permission bits of an "ls -l" mode string such as "-rw-r--r--"; nothing when it is not one.
std::optional<int> parsePermissionString(const QString& text);
