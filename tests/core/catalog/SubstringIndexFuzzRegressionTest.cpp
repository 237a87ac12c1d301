// The filter matcher's fuzz target (fuzz/substring_index_fuzz.cpp) run over its seeds and over texts whose many
// repeated runs make the automaton clone states, each answer checked against a plain search.
#include "TestData.h"

#include <gtest/gtest.h>

#define SUBSTRING_FUZZ_CHECK(condition) EXPECT_TRUE(condition)
#define SUBSTRING_FUZZ_CHECK_ONLY
#include "../../../fuzz/substring_index_fuzz.cpp"

namespace
{
void check(const QByteArray& input)
{
    SCOPED_TRACE(input.toHex().constData());
    checkSubstringIndex(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}

TEST(SubstringIndexFuzzRegression, seedsAgreeWithPlainSearch)
{
    const QList<QByteArray> seeds = fuzzSeeds(QStringLiteral("substring_index"));
    ASSERT_FALSE(seeds.isEmpty());
    for (const QByteArray& seed : seeds)
        check(seed);
}

TEST(SubstringIndexFuzzRegression, repetitiveTextsAgreeWithPlainSearch)
{
    for (const QByteArray& text :
        { QByteArray(86, 'a'), QByteArray("abbabaabbaababbabaababbaabbabaabbaababbaabbabaababbabaabbaababba"),
            QByteArray("\xd0\xd1\xd0\xd0\xd1\xd0\xd1\xd1") }) {
        QByteArray input = char(text.size()) + text;
        // Needles: five bytes from every fourth position, then a byte from elsewhere in the text.
        for (qsizetype from = 0; from < text.size(); from += 4) {
            const char needle[] = { char(from), 5, 1, text[(from + 7) % text.size()] };
            input += QByteArray(needle, sizeof needle);
        }
        check(input);
    }
}
} // namespace
