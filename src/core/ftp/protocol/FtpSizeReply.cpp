/*
 * Parses a file size strictly: trailing blanks are cut first, then a sign, a leading blank or any
 * other non-digit gives nothing.
 */
#include "ftp/protocol/FtpSizeReply.h"

#include <limits>

std::optional<qint64> parseSizeReply(const QString& padded)
{
    qsizetype end = padded.size();
    while (end > 0 && (padded[end - 1] == u' ' || padded[end - 1] == u'\t'))
        --end;
    const QStringView text = QStringView(padded).left(end);
    if (text.isEmpty())
        return std::nullopt;
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a 7
        // still fits, an 8 is refused.
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
