/*
 * Checks the substring matcher against known answers: every run of a fixed text with multi-byte
 * letters must be found, and on random texts each answer must equal that of QByteArray::contains.
 */
#include "catalog/SubstringIndex.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <random>

namespace
{
TEST(SubstringIndex, findsEveryRunOfTheTextAndNothingElse)
{
    const QByteArray text = QStringLiteral("WP_Kat_god.zip, WP_Kat_tek.zip; Каталог.zip").toUtf8();
    const SubstringIndex index(text);
    for (qsizetype from = 0; from < text.size(); ++from)
        for (qsizetype length = 1; from + length <= text.size(); ++length)
            ASSERT_TRUE(index.contains(text.mid(from, length))) << from << ' ' << length;
    EXPECT_FALSE(index.contains("wp_kat"));
    // The needle is the text's own tail plus one byte, so the match has to fail on the very last
    // step.
    EXPECT_FALSE(index.contains("zip, WP_Kat_tek.zip; Каталог.zip!"));
    EXPECT_FALSE(index.contains("\xff"));
    EXPECT_FALSE(SubstringIndex("").contains("a"));
}

// Small alphabets give the many repeated runs that exercise the automaton's cloned states.
TEST(SubstringIndex, agreesWithPlainSearchOnRandomTexts)
{
    std::mt19937 random(20240501);
    for (int round = 0; round < 200; ++round) {
        // Gives 2, 3 and 4 distinct bytes in turn.
        const int alphabet = 2 + round % 3;
        auto randomBytes = [&](int length) {
            QByteArray bytes;
            for (int i = 0; i < length; ++i)
                bytes += char(0xD0 + int(random() % alphabet)); // bytes above 0x7F on purpose
            return bytes;
        };
        // Texts run from 0 to 59 bytes and needles from 1 to 8, so empty texts and needles longer
        // than the text come up too.
        const QByteArray text = randomBytes(int(random() % 60));
        const SubstringIndex index(text);
        for (int probe = 0; probe < 100; ++probe) {
            const QByteArray needle = randomBytes(1 + int(random() % 8));
            ASSERT_EQ(index.contains(needle), text.contains(needle))
                << text.toHex().constData() << " / " << needle.toHex().constData();
        }
    }
}
} // namespace
