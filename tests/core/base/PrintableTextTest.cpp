/*
 * Checks how control characters are replaced so that text can be shown on one line, for three sets
 * of characters to replace.
 */
#include "base/PrintableText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{
struct PrintableCase {
    const char* name;
    QString text;
    ControlCharacters replaced;
    QString shown;
};

class PrintableText : public testing::TestWithParam<PrintableCase>
{
};

TEST_P(PrintableText, lineBreaksBecomeBlanksOtherControlsQuestionMarksAndNothingElseChanges)
{
    const auto& c = GetParam();
    EXPECT_EQ(printableText(c.text, c.replaced), c.shown);
}

// One sample holds a character for each boundary: tab, CR LF, escape, delete, 0x85, 0x9F, the
// no-break space 0xA0 and a zero. The zero is added as a QChar and is followed by "z", which shows
// that the text is not cut there.
const QString mixed = QStringLiteral("a\tb\r\nc") + QChar(0x1B) + QStringLiteral("[2J") + QChar(0x7F) + QChar(0x85)
    + QChar(0x9F) + QChar(0xA0) + QStringLiteral("ж") + QChar(0) + u'z';

// CR LF counts as one break, so "\r\n\n" gives two blanks, not three. The sets widen step by step:
// C0 leaves delete alone, C0AndDelete replaces it, and All also replaces 0x85 and 0x9F. The
// no-break space 0xA0 stays in all of them.
INSTANTIATE_TEST_SUITE_P(Sets, PrintableText,
    testing::Values(PrintableCase { "plainTextUnchanged", QStringLiteral("Каталог 2024.zip"), ControlCharacters::All,
                        QStringLiteral("Каталог 2024.zip") },
        PrintableCase { "emptyStaysEmpty", QString(), ControlCharacters::All, QString() },
        PrintableCase { "allControls", mixed, ControlCharacters::All,
            QStringLiteral("a?b c?[2J???") + QChar(0xA0) + QStringLiteral("ж?z") },
        PrintableCase { "c0AndDelete", mixed, ControlCharacters::C0AndDelete,
            QStringLiteral("a?b c?[2J?") + QChar(0x85) + QChar(0x9F) + QChar(0xA0) + QStringLiteral("ж?z") },
        PrintableCase { "lineBreaksEachOneBlank", QStringLiteral("host\nname\rx\r\n\n"), ControlCharacters::C0,
            QStringLiteral("host name x  ") },
        PrintableCase { "c0Only", mixed, ControlCharacters::C0,
            QStringLiteral("a?b c?[2J") + QChar(0x7F) + QChar(0x85) + QChar(0x9F) + QChar(0xA0)
                + QStringLiteral("ж?z") }),
    [](const testing::TestParamInfo<PrintableCase>& info) { return std::string(info.param.name); });
} // namespace
