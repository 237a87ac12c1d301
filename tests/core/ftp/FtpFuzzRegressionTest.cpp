// Inputs of the FTP fuzz targets (fuzz/ftp_reply_fuzz.cpp, fuzz/pasv_fuzz.cpp, fuzz/address_fuzz.cpp) run through
// the same checks: the inputs they once failed on, and ones that reach their limits and odd corners.
#include "TestData.h"

#include <gtest/gtest.h>

#define FTP_FUZZ_CHECK(condition) EXPECT_TRUE(condition)
#define FTP_FUZZ_CHECK_ONLY
#include "../../../fuzz/address_fuzz.cpp"
#include "../../../fuzz/ftp_reply_fuzz.cpp"
#include "../../../fuzz/pasv_fuzz.cpp"

namespace
{
std::vector<uint8_t> bytes(std::string_view text)
{
    return { text.begin(), text.end() };
}

TEST(FtpFuzzRegression, replyStreams)
{
    for (const std::string_view input : {
             std::string_view("\x01"
                              "220-a\r\n220-b\r\n 220 c\r\n220 d\r\n"),
             std::string_view("\x7f"
                              "220 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
             std::string_view("\x03"
                              "220-start\r\n220-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n220-bbbbbbbbbbbb\r\n"
                              "220-cccccccccccccccccccccccccccccccccccc\r\n220-ddddddddddddddddddddddddddddddd\r\n"
                              "220-eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\r\n220 end\r\n"),
             std::string_view("\x00"
                              "\r\r\r\n",
                 5),
             std::string_view("\x02"
                              "200 ok\n\n",
                 9),
         }) {
        const auto data = bytes(input);
        checkReplyStream(data.data(), data.size());
    }
}

TEST(FtpFuzzRegression, replySeeds)
{
    const QList<QByteArray> seeds = fuzzSeeds(QStringLiteral("ftp_reply"));
    ASSERT_FALSE(seeds.isEmpty());
    for (const QByteArray& seed : seeds) {
        SCOPED_TRACE(seed.toHex().constData());
        const auto data = reinterpret_cast<const uint8_t*>(seed.constData());
        checkReplyStream(data, size_t(seed.size()));
        checkMultiLineReply(data, size_t(seed.size()));
    }
}

// Lines in between that look like this reply's own lines, end in CR, hold no valid UTF-8, or are empty. The
// seeds add lines that start with U+FEFF, which the reader once dropped.
TEST(FtpFuzzRegression, multiLineReplyTexts)
{
    for (const std::string_view input : {
             std::string_view("\x01\x00\x78\x00"
                              "first\n220\n220 x\n220-y\n2201\n22\nlast"),
             std::string_view("\x00\x00\x78\xf0"
                              "a\r\nb\r\r\n\r\n"),
             std::string_view("\x02\x01\xc5\x0f"
                              "\xd0\n\xff\xfe\n\xe2\x82\n\xd0\x9a"),
             std::string_view("\x7f\x00\x00\x00"
                              "\n\n\n\n",
                 8),
             std::string_view("\x03\x00\x64\x55", 4),
         }) {
        SCOPED_TRACE(QByteArray(input.data(), qsizetype(input.size())).toHex().constData());
        const auto data = bytes(input);
        checkMultiLineReply(data.data(), data.size());
    }
}

TEST(FtpFuzzRegression, dataAddressTexts)
{
    for (const std::string_view input : { "(1,2,3,4,99999999999999999999,1)", "(|||99999999999999999999|)",
             "1,2,3,4,5,6,7,8,9", "(|||1|)(|||2|)", "((((|||", "\xff\xfe(\xd8\x00" }) {
        const auto data = bytes(input);
        checkDataAddressParsers(data.data(), data.size());
    }
}

// The conversion message of a port text holding a NUL character lost everything after it.
TEST(FtpFuzzRegression, portTextWithNulKeepsTheWholeMessage)
{
    const std::string input("c:\x01\x00:\x82\xff\xff\xff\xff\xff"
                            "23",
        13);
    const auto data = bytes(input);
    checkServerAddress(data.data(), data.size());

    try {
        convertPortText(QStringLiteral("1") + QChar(0) + QStringLiteral("2"));
        FAIL() << "converted a port text with a NUL character";
    } catch (const std::exception& e) {
        EXPECT_EQ(
            exceptionMessage(e), QStringLiteral("'1") + QChar(0) + QStringLiteral("2' is not a valid integer value"));
    }
}

TEST(FtpFuzzRegression, serverAddresses)
{
    for (const std::string_view input :
        { "h:-2147483648", "h:$FFFFFFFF", "h:-$80000000", ":", "::", " \x01:\x01 ", "h:0x", "\xd8\x00:1" }) {
        const auto data = bytes(input);
        checkServerAddress(data.data(), data.size());
    }
}
} // namespace
