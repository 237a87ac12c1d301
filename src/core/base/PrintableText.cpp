#include "base/PrintableText.h"

namespace
{
bool isReplaced(char16_t c, ControlCharacters replaced)
{
    if (c < 0x20)
        return true;
    switch (replaced) {
    case ControlCharacters::C0:
        return false;
    case ControlCharacters::C0AndDelete:
        return c == 0x7F;
    case ControlCharacters::All:
        return c >= 0x7F && c < 0xA0;
    }
    return false;
}
} // namespace

QString printableText(QStringView text, ControlCharacters replaced)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n') {
            // A line break, CR LF as one, is a blank: the text stays on its line and its words apart.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += u' ';
        } else {
            out += isReplaced(c, replaced) ? QChar(u'?') : QChar(c);
        }
    }
    return out;
}
