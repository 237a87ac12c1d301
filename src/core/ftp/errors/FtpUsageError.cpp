/*
 * Gives each kind of wrong use its fixed message; the constructor looks it up through text() and
 * keeps the kind beside it.
 */
#include "ftp/errors/FtpUsageError.h"

namespace
{
QString text(FtpUsageError::Kind kind)
{
    // Shared by the four argument kinds, which differ only in the noun: "password" gives "The
    // password must not contain line breaks or NUL characters."
    const auto lineBreak = [](const char* what) {
        return QStringLiteral("The %1 must not contain line breaks or NUL characters.").arg(QLatin1String(what));
    };
    switch (kind) {
    case FtpUsageError::Kind::Busy:
        return QStringLiteral("The FTP client is busy with another operation.");
    case FtpUsageError::Kind::NotConnected:
        return QStringLiteral("Not connected.");
    case FtpUsageError::Kind::AlreadyConnected:
        return QStringLiteral("Already connected.");
    case FtpUsageError::Kind::LineBreakInUser:
        return lineBreak("user name");
    case FtpUsageError::Kind::LineBreakInPassword:
        return lineBreak("password");
    case FtpUsageError::Kind::LineBreakInDirectory:
        return lineBreak("directory name");
    case FtpUsageError::Kind::LineBreakInFileName:
        return lineBreak("remote file name");
    }
    // Reached only by a value outside the enumeration.
    return {};
}
} // namespace

FtpUsageError::FtpUsageError(Kind kind)
    : FtpError(text(kind))
    , m_kind(kind)
{
}
