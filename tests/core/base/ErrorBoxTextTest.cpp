/*
 * Checks when an error message gets a closing full stop.
 */
#include "base/ErrorBoxText.h"

#include <gtest/gtest.h>

TEST(ErrorBoxText, fullStopAddedOnlyAfterCharactersAboveIt)
{
    // The last character decides by its code: "d" lies above "." and gets a stop, while ".", "!"
    // and a blank do not. Empty text stays empty.
    EXPECT_EQ(errorBoxText(QStringLiteral("Host not found")), QStringLiteral("Host not found."));
    EXPECT_EQ(errorBoxText(QStringLiteral("Read timed out.")), QStringLiteral("Read timed out."));
    EXPECT_EQ(errorBoxText(QStringLiteral("Ошибка!")), QStringLiteral("Ошибка!"));
    EXPECT_EQ(errorBoxText(QStringLiteral("'' is not a valid integer value")),
        QStringLiteral("'' is not a valid integer value."));
    EXPECT_EQ(errorBoxText(QStringLiteral("A - ")), QStringLiteral("A - "));
    EXPECT_EQ(errorBoxText(QString()), QString());
}
