/*
 * Checks which texts convert to a 32-bit integer, in decimal or hexadecimal, and which are
 * refused.
 */
#include "base/StrictInt.h"

#include <gtest/gtest.h>

namespace
{
struct Case {
    const char* text;
    // An empty optional means that the text must be refused, which keeps refusal apart from a
    // valid 0.
    std::optional<qint32> expected;
};

class StrictIntCases : public testing::TestWithParam<Case>
{
};

TEST_P(StrictIntCases, convertsOrRefuses)
{
    EXPECT_EQ(parseStrictInt(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

// Leading blanks are accepted, but a tab or a trailing blank is not. Hexadecimal may fill all 32
// bits, so "$FFFFFFFF" is -1 and "$100000000" is refused, whereas decimal stops at 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, StrictIntCases,
    testing::Values(Case { "2121", 2121 }, Case { " 2121", 2121 }, Case { "   -1", -1 }, Case { "+7", 7 },
        Case { "$15", 21 }, Case { "x15", 21 }, Case { "X1f", 31 }, Case { "0x10", 16 }, Case { "0X10", 16 },
        Case { "-$10", -16 }, Case { "$FFFFFFFF", -1 }, Case { "70000", 70000 }, Case { "2147483647", 2147483647 },
        Case { "-2147483648", qint32(-2147483647 - 1) }, Case { "2147483648", {} }, Case { "$100000000", {} },
        Case { "", {} }, Case { " ", {} }, Case { "-", {} }, Case { "$", {} }, Case { "0x", {} }, Case { "21 ", {} },
        Case { "21:22", {} }, Case { "\t21", {} }, Case { "--1", {} }, Case { "1e3", {} }, Case { "١٢", {} },
        Case { "0", 0 }, Case { "007", 7 }));
} // namespace
