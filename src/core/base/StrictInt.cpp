/*
 * Walks the text once with a single index: blanks, sign and base prefix each move it on, and the
 * digits left build an unsigned value held to a limit.
 */
#include "base/StrictInt.h"

std::optional<qint32> parseStrictInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // No digits are left, as in "", "-" or "0x".
    if (i == n)
        return std::nullopt;

    quint64 value = 0;
    // A negative decimal may reach one further, so "-2147483648" passes.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + quint64(digit);
        // Checking after each digit keeps the next multiplication far from overflowing 64 bits.
        if (value > limit)
            return std::nullopt;
    }
    const auto bits = quint32(value);
    // Negating unsigned avoids signed overflow; "-$FFFFFFFF" gives 1.
    return negative ? qint32(0u - bits) : qint32(bits);
}
