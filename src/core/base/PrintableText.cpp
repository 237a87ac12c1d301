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
    QString out = text.toString();
    for (QChar& c : out)
        if (isReplaced(c.unicode(), replaced))
            c = u'?';
    return out;
}
