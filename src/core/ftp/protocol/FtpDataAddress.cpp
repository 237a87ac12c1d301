/*
 * Reads the data connection addresses out of PASV and EPSV replies and writes the arguments of
 * PORT and EPRT. Both parsers take their numbers through readNumber(), which moves a shared
 * position forward and limits the digits, and they return nothing on malformed input instead of
 * throwing.
 */
#include "ftp/protocol/FtpDataAddress.h"

#include <QStringList>
#include <asio/ip/address_v6.hpp>

namespace
{
// QChar::isDigit() would also accept digits of other scripts, for which subtracting u'0' in
// readNumber() gives no digit value.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads a run of at most `maxDigits` decimal digits at `pos`; nothing when there is none or it is longer.
std::optional<unsigned> readNumber(const QString& text, qsizetype& pos, int maxDigits)
{
    unsigned value = 0;
    int digits = 0;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        // The limit also keeps the value from overflowing: callers pass 3 or 5, so it never
        // exceeds 99999. Leading zeros count as digits. After a failure `pos` may already have
        // moved.
        if (++digits > maxDigits)
            return std::nullopt;
        value = value * 10 + unsigned(text[pos].unicode() - u'0');
        ++pos;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

// Six comma-separated numbers 0..255 starting at `start`.
std::optional<FtpHostPort> readSixNumbers(const QString& text, qsizetype start)
{
    std::array<unsigned, 6> numbers {};
    qsizetype pos = start;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != u',')
                return std::nullopt;
            ++pos;
        }
        const auto number = readNumber(text, pos, 3);
        if (!number || *number > 255)
            return std::nullopt;
        numbers[i] = *number;
    }
    FtpHostPort result;
    for (std::size_t i = 0; i < 4; ++i)
        result.host[i] = std::uint8_t(numbers[i]);
    // The high byte comes first: "10,0,0,5,19,137" gives port 19 * 256 + 137 = 5001.
    result.port = std::uint16_t(numbers[4] * 256 + numbers[5]);
    return result;
}
} // namespace

std::optional<FtpHostPort> parsePasvReply(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Tries only the start of a run of digits, so that "1234,..." is not read as 234. A
        // candidate that fails, like the 2 in "Mode 2 (10,0,0,5,19,137)", just moves the search
        // on.
        if (!isAsciiDigit(text[i]) || (i > 0 && isAsciiDigit(text[i - 1])))
            continue;
        if (auto result = readSixNumbers(text, i))
            return result;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parseEpsvReply(const QString& text)
{
    const auto open = text.indexOf(u'(');
    // Room for the parenthesis, three delimiters and one more character, which keeps the fixed
    // indexes up to open + 4 inside the text.
    if (open < 0 || open + 5 > text.size())
        return std::nullopt;
    const QChar delimiter = text[open + 1];
    // A digit as delimiter could not be told from the port's own digits.
    if (delimiter.unicode() < 33 || delimiter.unicode() > 126 || isAsciiDigit(delimiter))
        return std::nullopt;
    if (text[open + 2] != delimiter || text[open + 3] != delimiter)
        return std::nullopt;
    qsizetype pos = open + 4;
    const auto port = readNumber(text, pos, 5);
    // Five digits still allow up to 99999, hence the upper bound before the narrowing to 16 bits.
    if (!port || *port == 0 || *port > 65535)
        return std::nullopt;
    if (pos + 1 >= text.size() || text[pos] != delimiter || text[pos + 1] != u')')
        return std::nullopt;
    return std::uint16_t(*port);
}

// The reverse of the port sum in readSixNumbers(): 5001 is written as 19 (5001 >> 8) and 137 (5001
// & 0xFF).
QString formatPortArgument(const FtpHostPort& address)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(address.host[0])
        .arg(address.host[1])
        .arg(address.host[2])
        .arg(address.host[3])
        .arg(address.port >> 8)
        .arg(address.port & 0xFF);
}

QString formatEprtArgument(const std::array<std::uint8_t, 16>& address, std::uint16_t port)
{
    // From the bytes alone: the server cannot use this side's zone, and "%" has no place in the command.
    return QStringLiteral("|2|%1|%2|").arg(QString::fromStdString(asio::ip::address_v6(address).to_string())).arg(port);
}
