/*
 * Takes a digest from the last line of a server's reply, in two layouts that share the helpers
 * below. Both parsers split that line on spaces and return nothing when a word they need does not
 * fit. One also requires a byte range; the other leaves both range fields unset.
 */
#include "ftp/FtpHashReply.h"

#include "ftp/protocol/FtpSizeReply.h"

#include <QStringList>

namespace
{
QString lastLine(const QString& text)
{
    return text.section(u'\n', -1).trimmed();
}

std::optional<QByteArray> hexDigest(const QString& word, int digestBytes)
{
    if (word.size() != digestBytes * 2)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex, so without this loop a damaged word
    // could come back as a shorter digest.
    for (const QChar c : word)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return std::nullopt;
    return QByteArray::fromHex(word.toLatin1());
}

int digestBytesOf(const QString& algorithm)
{
    if (algorithm == u"SHA-256")
        return 32;
    if (algorithm == u"SHA-512")
        return 64;
    if (algorithm == u"SHA-1")
        return 20;
    if (algorithm == u"MD5")
        return 16;
    return 4; // CRC32
}
} // namespace

std::optional<FtpHashAnswer> parseHashReply(const QString& text, const QString& algorithm)
{
    const QStringList words = lastLine(text).split(u' ', Qt::SkipEmptyParts);
    // Only the reply's word is upper-cased, so `algorithm` must be passed in upper case or nothing
    // matches. Words after the third, such as the file name, are ignored.
    if (words.size() < 3 || words[0].toUpper() != algorithm)
        return std::nullopt;
    const QStringList range = words[1].split(u'-');
    if (range.size() != 2)
        return std::nullopt;
    const std::optional<qint64> start = parseSizeReply(range[0]);
    const std::optional<qint64> end = parseSizeReply(range[1]);
    const std::optional<QByteArray> digest = hexDigest(words[2], digestBytesOf(algorithm));
    if (!start || !end || !digest)
        return std::nullopt;
    return FtpHashAnswer { *digest, start, end };
}

std::optional<FtpHashAnswer> parseHashCommandReply(const QString& text, int digestBytes)
{
    const QStringList words = lastLine(text).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> digest = hexDigest(words[0], digestBytes);
    if (!digest)
        return std::nullopt;
    return FtpHashAnswer { *digest, std::nullopt, std::nullopt };
}
