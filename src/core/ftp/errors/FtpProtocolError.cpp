/*
 * Builds the message of a protocol failure from its kind and a detail, and keeps both for callers
 * that word it differently. The constructor quotes the detail as it comes, so text from the server
 * has to go through excerpt first to be short and printable.
 */
#include "ftp/errors/FtpProtocolError.h"

#include "base/PrintableText.h"

namespace
{
// The detail fills the %1 of the kinds that quote something, a byte limit or the server's words;
// the last two kinds ignore it.
QString text(FtpProtocolError::Kind kind, const QString& detail)
{
    switch (kind) {
    case FtpProtocolError::Kind::ReplyLineTooLong:
        return QStringLiteral("The server sent a reply line longer than %1 bytes.").arg(detail);
    case FtpProtocolError::Kind::ReplyTooLong:
        return QStringLiteral("The server sent a reply longer than %1 bytes.").arg(detail);
    case FtpProtocolError::Kind::InvalidReply:
        return QStringLiteral("The server sent an invalid reply: \"%1\"").arg(detail);
    case FtpProtocolError::Kind::SizeReply:
        return QStringLiteral("The server's answer to SIZE is not a size: %1").arg(detail);
    case FtpProtocolError::Kind::PasvReply:
        return QStringLiteral("The server's answer to PASV names no address: %1").arg(detail);
    case FtpProtocolError::Kind::EpsvReply:
        return QStringLiteral("The server's answer to EPSV names no port: %1").arg(detail);
    case FtpProtocolError::Kind::StoredEarly:
        return QStringLiteral("The server reported the file stored before all of it was sent.");
    case FtpProtocolError::Kind::UnreadableCertificate:
        return QStringLiteral("The server's certificate cannot be read.");
    }
    return {};
}
} // namespace

FtpProtocolError::FtpProtocolError(Kind kind, const QString& detail)
    : FtpError(text(kind, detail))
    , m_kind(kind)
    , m_detail(detail)
{
}

QString FtpProtocolError::excerpt(QStringView text, qsizetype shown)
{
    const bool cut = text.size() > shown;
    // Cutting comes before the replacement, so a flood is not converted in full. With the default
    // limit, 80 characters pass whole, while 81 give the first 80 and three dots.
    return printableText(cut ? text.left(shown) : text, ControlCharacters::C0)
        + (cut ? QStringLiteral("...") : QString());
}
