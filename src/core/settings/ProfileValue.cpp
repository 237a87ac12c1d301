/*
 * Turns a value into text that survives as part of one line, and back again, working on UTF-16
 * units. encode() first looks for a reason not to write the value as it is, and only then puts the
 * marker in front and escapes. decode() skips the marker's length without checking it, so the
 * caller tests for the marker first.
 */
#include "settings/ProfileValue.h"

namespace
{

bool isHighSurrogateAt(const QString& s, qsizetype i)
{
    return s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
}

bool isLowSurrogateAt(const QString& s, qsizetype i)
{
    return s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate();
}

// Characters that one plain line cannot carry unchanged: control characters (line breaks and U+0000 among them)
// and surrogates without their partner, which UTF-8 cannot express.
bool isUnsafeAt(const QString& s, qsizetype i)
{
    const char16_t c = s[i].unicode();
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (QChar::isSurrogate(c))
        return !isHighSurrogateAt(s, i) && !isLowSurrogateAt(s, i);
    return false;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString ProfileValue::encode(const QString& value)
{
    bool plain = !value.startsWith(marker());
    for (qsizetype i = 0; plain && i < value.size(); ++i)
        plain = !isUnsafeAt(value, i);
    if (plain && !value.isEmpty()) {
        const QChar first = value.front();
        const QChar last = value.back();
        // Only the space is tested because a tab or another control character has already failed
        // isUnsafeAt(). The reader would strip these blanks and one pair of quotes; a single quote
        // character alone has no partner and stays plain.
        if (first == u' ' || last == u' ' || (value.size() >= 2 && first == last && isQuote(first)))
            plain = false;
    }
    if (plain)
        return value;

    QString text = marker();
    text.reserve(text.size() + value.size() + 16);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (isUnsafeAt(value, i) || (c == u' ' && i == value.size() - 1)) // a last blank would be trimmed
            text += QStringLiteral("\\u%1").arg(QString::number(c.unicode(), 16).toUpper(), 4, QChar(u'0'));
        else
            text += c;
    }
    return text;
}

QString ProfileValue::decode(const QString& text)
{
    QString value;
    value.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = marker().size(); i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < n && text[i + 1] == u'\\') {
            value += u'\\';
            ++i;
            continue;
        }
        if (c == u'\\' && i + 5 < n && text[i + 1] == u'u') {
            int code = 0;
            bool ok = true;
            for (int k = 2; k <= 5 && ok; ++k) {
                const int digit = hexDigit(text[i + k]);
                ok = digit >= 0;
                code = code * 16 + digit;
            }
            if (ok) {
                value += QChar(char16_t(code));
                i += 5;
                continue;
            }
        }
        // Anything else, a stray backslash included, stands for itself.
        value += c;
    }
    return value;
}
