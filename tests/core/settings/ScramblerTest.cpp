#include "settings/Scrambler.h"

#include <gtest/gtest.h>

namespace
{

const QString kKey = QStringLiteral("qmvtzrdkpal");

QString allAscii()
{
    QString text;
    for (char16_t c = 0; c < 0x80; ++c)
        text += QChar(c);
    return text;
}

} // namespace

TEST(ScramblePass, zeroTextShowsWhichKeyPositionEachTextPositionPairsWith)
{
    // A U+0000 text scrambles to the paired key letters themselves: position i takes key position (i mod n) + 1.
    EXPECT_EQ(scramblePass(QString(4, QChar(0)), QStringLiteral("abc")), QStringLiteral("bcab"));
    const QString eleven = scramblePass(QString(12, QChar(0)), kKey);
    EXPECT_EQ(eleven[0], kKey[1]);
    EXPECT_EQ(eleven[10], kKey[0]);
    EXPECT_EQ(eleven[11], kKey[1]);
}

TEST(ScramblePass, emptyTextGivesEmptyResult)
{
    EXPECT_TRUE(scramblePass(QString(), kKey).isEmpty());
}

TEST(ScramblePass, characterEqualToItsKeyLetterBecomesZeroInsideTheResult)
{
    // "m" and "v" meet the key letters they pair with (key positions 2 and 3); "x" meets "t".
    const QString scrambled = scramblePass(QStringLiteral("mvx"), kKey);
    EXPECT_EQ(scrambled, QString(2, QChar(0)) + QChar(char16_t('x' ^ 't')));
    EXPECT_EQ(scramblePass(scrambled, kKey), QStringLiteral("mvx"));
}

TEST(ScramblePass, twiceGivesBackEveryAsciiCharacter)
{
    const QString text = allAscii() + allAscii();
    EXPECT_EQ(scramblePass(scramblePass(text, kKey), kKey), text);
}

TEST(ScramblePass, onlyLowEightBitsTakePartAndTheResultIsSignExtended)
{
    const QString once = scramblePass(QStringLiteral("\u00E9"), kKey);
    EXPECT_EQ(once[0].unicode(), char16_t(0xFF00 | (0xE9 ^ 'm')));
    EXPECT_EQ(scramblePass(once, kKey), QStringLiteral("\uFFE9"));
    // A Cyrillic letter loses its high byte.
    EXPECT_EQ(scramblePass(scramblePass(QStringLiteral("\u0430"), kKey), kKey), QStringLiteral("\u0030"));
}

TEST(StoredPassword, asciiPasswordKeepsTheClassicFormOthersGetTheMarker)
{
    const QString ascii = QStringLiteral("Pass word 1");
    EXPECT_EQ(storedPassword(ascii, kKey), scramblePass(ascii, kKey));
    const QString cyrillic = QStringLiteral("пароль");
    EXPECT_EQ(storedPassword(cyrillic, kKey).front(), QChar(storedPasswordMarker));
    EXPECT_EQ(passwordFromStored(storedPassword(cyrillic, kKey), kKey), cyrillic);
}

TEST(StoredPassword, classicFormReadsAsEarlierVersionsReadIt)
{
    // A stored value without the marker is unscrambled the classic way, high byte sign-extended.
    EXPECT_EQ(passwordFromStored(scramblePass(QStringLiteral("caf\u00E9"), kKey), kKey), QStringLiteral("caf\uFFE9"));
    EXPECT_EQ(passwordFromStored(QString(), kKey), QString());
}

TEST(StoredPassword, everyUtf16UnitComesBack)
{
    QString all;
    for (char32_t c = 1; c <= 0xFFFF; c += 7)
        all += QChar(char16_t(c));
    EXPECT_EQ(passwordFromStored(storedPassword(all, kKey), kKey), all);
    const QString marker(1, QChar(storedPasswordMarker));
    EXPECT_EQ(passwordFromStored(storedPassword(marker, kKey), kKey), marker);
}
