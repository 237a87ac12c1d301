/*
 * Combines a password with a repeating key by XOR and chooses between two stored forms.
 * storedPassword() picks the form from the characters of the password, and passwordFromStored()
 * recognises it by the first character. XOR undoes itself, so both directions run the same
 * scramble and need the same key.
 */
#include "settings/Scrambler.h"

#include <algorithm>

namespace
{

template <typename Combine> QString scrambleWith(const QString& text, const QString& key, Combine combine)
{
    Q_ASSERT(!key.isEmpty());
    const qsizetype n = key.size();
    QString result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Position i + 1 (1-based) pairs with key position ((i + 1) mod n) + 1, i.e. 0-based index (i + 1) mod n.
        const auto k = quint8(key[(i + 1) % n].unicode() & 0xFF);
        result[i] = QChar(combine(text[i].unicode(), k));
    }
    return result;
}

} // namespace

QString scramblePass(const QString& text, const QString& key)
{
    return scrambleWith(text, key, [](char16_t c, quint8 k) {
        // For example 0x61 with key byte 0xC1 gives 0xA0, stored as U+FFA0; the second pass drops
        // the high byte, and 0xA0 with 0xC1 is 0x61 again.
        const auto b = qint8(quint8(c & 0xFF) ^ k);
        return char16_t(qint16(b));
    });
}

QString scramblePassKeepingHighBits(const QString& text, const QString& key)
{
    return scrambleWith(text, key, [](char16_t c, quint8 k) { return char16_t(c ^ k); });
}

QString storedPassword(const QString& password, const QString& key)
{
    const bool classic = std::all_of(password.cbegin(), password.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (classic)
        return scramblePass(password, key);
    return QChar(storedPasswordMarker) + scramblePassKeepingHighBits(password, key);
}

QString passwordFromStored(const QString& stored, const QString& key)
{
    if (stored.startsWith(QChar(storedPasswordMarker)))
        return scramblePassKeepingHighBits(stored.mid(1), key);
    return scramblePass(stored, key);
}
