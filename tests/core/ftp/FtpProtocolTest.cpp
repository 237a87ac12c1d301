/*
 * Checks the parts of the FTP protocol code that work without a connection: cutting a byte stream
 * into replies, reading and writing data addresses, and turning socket and TLS error codes into
 * numbers and texts. A reply reader is fed with append() and then emptied with takeReply() until
 * that gives nothing; bad or oversized input surfaces as an AppError from this pair of calls. The
 * address functions return an empty optional instead of throwing when a text does not fit. Most
 * checks are tables of cases run by one parameterized test, and each test makes its own reader, so
 * no state passes between them.
 */
#include "base/AppError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/protocol/FtpDataAddress.h"
#include "ftp/protocol/FtpReplyReader.h"
#include "ftp/transport/TlsStreamError.h"

#include "QtPrinters.h"
#include <asio/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

namespace
{
struct ReplyCase {
    const char* name;
    // A std::string and not a plain pointer, since one case holds a NUL byte and gives its length
    // explicitly.
    std::string bytes;
    std::vector<std::pair<int, const char*>> replies; // whole replies, in order
    const char* failure = nullptr; // the failure after those replies, if any
};

// Feeds the bytes one at a time, so every split point of a line and a reply is crossed.
void readAll(FtpReplyReader& reader, const std::string& bytes, std::vector<FtpReply>& replies)
{
    // The replies go into the caller's vector as they complete, so those cut before a bad line are
    // still there when the reader throws.
    for (const char c : bytes) {
        reader.append(std::string_view(&c, 1));
        // Drains the reader after each byte. An unfinished line or reply gives nothing and ends
        // the loop until more bytes arrive.
        while (auto reply = reader.takeReply())
            replies.push_back(*reply);
    }
}

class FtpReplyReaderCases : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(FtpReplyReaderCases, cutsTheStreamIntoReplies)
{
    const auto& c = GetParam();
    FtpReplyReader reader;
    std::vector<FtpReply> replies;
    QString failure;
    // A throw is part of the expected result in some cases: its message is kept and compared below
    // together with the replies that came before it.
    try {
        readAll(reader, c.bytes, replies);
    } catch (const AppError& e) {
        failure = e.message();
    }
    // Both sides become pairs of code and QString, so that whole lists can be compared at once,
    // order and count included.
    std::vector<std::pair<int, QString>> got;
    for (const auto& r : replies)
        got.emplace_back(r.code, r.text);
    std::vector<std::pair<int, QString>> expected;
    for (const auto& [code, text] : c.replies)
        expected.emplace_back(code, QString::fromUtf8(text));
    EXPECT_EQ(got, expected);
    // A case without a failure expects an empty message, so an unexpected AppError fails the test
    // too.
    EXPECT_EQ(failure, QString::fromUtf8(c.failure ? c.failure : ""));
}

// A multi-line reply ends only at a line with the opening code followed by a blank: "2201 not the
// end" has a digit there, and "450 not the end" has another code, so both stay in the text whole.
// Lines that repeat the code with a hyphen lose this prefix. Outside such a reply, a line must
// begin with a three-digit code in range. Control characters of a refused line are shown as
// question marks in the message.
INSTANTIATE_TEST_SUITE_P(Streams, FtpReplyReaderCases,
    testing::Values(ReplyCase { "singleLine", "220 Ready.\r\n", { { 220, "Ready." } } },
        ReplyCase { "bareLineFeed", "220 Ready.\n331 Password?\n", { { 220, "Ready." }, { 331, "Password?" } } },
        ReplyCase { "codeOnly", "200\r\n", { { 200, "" } } },
        ReplyCase { "multiLine",
            "220-Welcome\r\n to the server\r\n220-rules apply\r\n2201 not the end\r\n220 Ready.\r\n",
            { { 220, "Welcome\n to the server\nrules apply\n2201 not the end\nReady." } } },
        ReplyCase { "otherCodeInside", "550-Failed:\r\n450 not the end\r\n550 Done.\r\n",
            { { 550, "Failed:\n450 not the end\nDone." } } },
        ReplyCase { "utf8Text", "550 Нет файла\r\n", { { 550, "Нет файла" } } },
        ReplyCase { "incompleteLineWaits", "220 Ready", {} },
        ReplyCase { "incompleteMultiLineWaits", "220-Welcome\r\n220-more\r\n", {} },
        ReplyCase { "notACode", "hello there\r\n", {}, "The server sent an invalid reply: \"hello there\"" },
        ReplyCase { "shortCode", "22 Ready\r\n", {}, "The server sent an invalid reply: \"22 Ready\"" },
        ReplyCase { "codeOutOfRange", "600 Ready\r\n", {}, "The server sent an invalid reply: \"600 Ready\"" },
        ReplyCase { "badSeparator", "220x\r\n", {}, "The server sent an invalid reply: \"220x\"" },
        ReplyCase { "emptyLine", "220 a\r\n\r\n", { { 220, "a" } }, "The server sent an invalid reply: \"\"" },
        ReplyCase { "controlCharactersShownSafely", std::string("\x1b[2J\0x\r\n", 8), {},
            "The server sent an invalid reply: \"?[2J?x\"" }),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// U+FEFF is an ordinary character inside a reply; only its bytes at the very start of a text could be taken
// for a byte order mark, and a line's text always starts after the code or the line feed.
TEST(FtpReplyReader, zeroWidthNoBreakSpaceStartingALineIsKept)
{
    FtpReplyReader reader;
    // Puts the character in each place where a line's text can begin: after "220-", after a line
    // feed, after the closing "220 ", and as the whole text of a reply. Both replies arrive in one
    // append(), so the second has to stay buffered while the first is taken.
    reader.append("220-\xEF\xBB\xBFWelcome\r\n\xEF\xBB\xBF line\r\n220 \xEF\xBB\xBFReady.\r\n200 \xEF\xBB\xBF\r\n");
    const auto multiLine = reader.takeReply();
    ASSERT_TRUE(multiLine);
    EXPECT_EQ(multiLine->text, QStringLiteral(u"\uFEFFWelcome\n\uFEFF line\n\uFEFFReady."));
    const auto singleLine = reader.takeReply();
    ASSERT_TRUE(singleLine);
    EXPECT_EQ(singleLine->text, QStringLiteral(u"\uFEFF"));
}

TEST(FtpReplyReader, lineWithoutEndFailsAtTheLimitHoldingLittle)
{
    FtpReplyReader reader;
    const std::string chunk(4096, 'x');
    std::size_t fed = 0;
    try {
        // The bound only keeps the test finite if the limit does not work; the reader should throw
        // long before it.
        while (fed < 100u * 1024 * 1024) {
            // Only the first chunk carries a valid code, so the line is refused for its length and
            // not for its form.
            reader.append(fed == 0 ? "220 " + chunk : chunk);
            fed += chunk.size();
            EXPECT_FALSE(reader.takeReply());
            // Memory is the point here: the reader may hold the limit plus the chunk just added,
            // 65536 + 4096 bytes, and the 4 bytes of "220 " that fed does not count.
            EXPECT_LE(reader.bufferedBytes(), FtpReplyReader::MaxLineBytes + chunk.size() + 4);
        }
        FAIL() << "100 MB line accepted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The server sent a reply line longer than 65536 bytes."));
    }
    // Shows that the failure came within one chunk of the limit, not merely at some time before
    // 100 MB.
    EXPECT_LE(fed, FtpReplyReader::MaxLineBytes + chunk.size());
}

TEST(FtpReplyReader, endlessMultiLineReplyFailsAtTheLimit)
{
    FtpReplyReader reader;
    // Opens a reply that is never closed: the lines that follow have a hyphen after the code, so
    // none of them can end it.
    reader.append("220-start\r\n");
    EXPECT_FALSE(reader.takeReply());
    // Each line is 31 bytes, far below the line limit, so only the limit for a whole reply can
    // stop this stream.
    const std::string lines = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "220-and more of the same line\r\n";
        return s;
    }();
    std::size_t fed = 0;
    try {
        while (fed < 100u * 1024 * 1024) {
            reader.append(lines);
            fed += lines.size();
            EXPECT_FALSE(reader.takeReply());
        }
        FAIL() << "endless reply accepted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The server sent a reply longer than 1048576 bytes."));
    }
    // The reader may overrun the limit by one block of 100 lines at most, here 3100 bytes.
    EXPECT_LE(fed, FtpReplyReader::MaxReplyBytes + lines.size());
    // After the failure the reader starts afresh.
    reader.append("221 Bye\r\n");
    // Had the reader kept the open 220 reply, this line would have been taken as one more line
    // inside it, and nothing would come out.
    const auto reply = reader.takeReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 221);
}

TEST(FtpReplyReader, longestAllowedLineIsAccepted)
{
    FtpReplyReader reader;
    // Exactly at the limit: "200 " and 65532 letters make 65536 bytes, and the line feed is not
    // counted. One letter more would be too long.
    reader.append("200 " + std::string(FtpReplyReader::MaxLineBytes - 4, 'a') + "\n");
    const auto reply = reader.takeReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text.size(), qsizetype(FtpReplyReader::MaxLineBytes - 4));
}

// An empty expected value means that the text holds no usable address.
struct PasvCase {
    const char* text;
    std::optional<FtpHostPort> expected;
};

class PasvReplies : public testing::TestWithParam<PasvCase>
{
};

TEST_P(PasvReplies, parse)
{
    EXPECT_EQ(parsePasvReply(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

// The port is the fifth number times 256 plus the sixth: 4,1 gives 1025. Brackets are not
// required, a lone number before the address is passed over, and a seventh number is ignored. A
// number may have three digits at most, so 0001 is refused in spite of its small value, as is 256
// for being over a byte. The Arabic digit is refused because only ASCII digits count.
INSTANTIATE_TEST_SUITE_P(Texts, PasvReplies,
    testing::Values(PasvCase { "Entering Passive Mode (127,0,0,1,4,1).", FtpHostPort { { 127, 0, 0, 1 }, 1025 } },
        PasvCase { "Entering Passive Mode =10,1,2,3,255,255", FtpHostPort { { 10, 1, 2, 3 }, 65535 } },
        PasvCase { "Mode 3 (192,168,0,7,0,21)", FtpHostPort { { 192, 168, 0, 7 }, 21 } },
        PasvCase { "(1,2,3,4,5,6,7)", FtpHostPort { { 1, 2, 3, 4 }, 5 * 256 + 6 } },
        PasvCase { "(256,0,0,1,4,1)", std::nullopt }, PasvCase { "(1,2,3,4,5)", std::nullopt },
        PasvCase { "(1,2,3,4,1000,1)", std::nullopt }, PasvCase { "(1,2,3,4,0001,1)", std::nullopt },
        PasvCase { "(1,2,3,4,5,)", std::nullopt }, PasvCase { "", std::nullopt },
        PasvCase { "(١,2,3,4,5,6)", std::nullopt }));

struct EpsvCase {
    const char* text;
    // Only a port, as this reply names no host: the data connection goes to the host of the
    // control connection.
    std::optional<std::uint16_t> expected;
};

class EpsvReplies : public testing::TestWithParam<EpsvCase>
{
};

TEST_P(EpsvReplies, parse)
{
    EXPECT_EQ(parseEpsvReply(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

// Any delimiter will do if the same one stands in all four places, hence "!" passes but a mix of
// "|" and "!" does not. A blank or a digit cannot be a delimiter, since 111213 would otherwise
// read as port 2. Ports run from 1 to 65535.
INSTANTIATE_TEST_SUITE_P(Texts, EpsvReplies,
    testing::Values(EpsvCase { "Entering Extended Passive Mode (|||6446|)", 6446 }, EpsvCase { "(!!!21!)", 21 },
        EpsvCase { "ok (|||65535|).", 65535 }, EpsvCase { "(|||0|)", std::nullopt },
        EpsvCase { "(|||65536|)", std::nullopt }, EpsvCase { "(|||12)", std::nullopt },
        EpsvCase { "(||12|)", std::nullopt }, EpsvCase { "(|||12!)", std::nullopt },
        EpsvCase { "(   12 )", std::nullopt }, EpsvCase { "(111213)", std::nullopt }, EpsvCase { "(|||", std::nullopt },
        EpsvCase { "", std::nullopt }));

TEST(FtpDataAddress, portArgumentSplitsThePort)
{
    // The reverse of the PASV form: 1025 is split into 1025 / 256 = 4 and the remainder 1.
    EXPECT_EQ(formatPortArgument(FtpHostPort { { 127, 0, 0, 1 }, 1025 }), QStringLiteral("127,0,0,1,4,1"));
    EXPECT_EQ(formatPortArgument(FtpHostPort { { 10, 20, 30, 40 }, 65535 }), QStringLiteral("10,20,30,40,255,255"));
}

TEST(FtpDataAddress, eprtArgumentIsTheCompressedIpv6FormAndThePort)
{
    std::array<std::uint8_t, 16> loopback {};
    loopback[15] = 1;
    // The 2 is the protocol number for IPv6 in EPRT. The run of zero groups shrinks to "::".
    EXPECT_EQ(formatEprtArgument(loopback, 1025), QStringLiteral("|2|::1|1025|"));
    // The bytes are paired into groups in network order: 0x0d, 0xb8 is written as db8 without its
    // leading zero, and the last 0x10 stays hexadecimal as 10.
    const std::array<std::uint8_t, 16> documentation { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
    EXPECT_EQ(formatEprtArgument(documentation, 65535), QStringLiteral("|2|2001:db8::10|65535|"));
}

// An error code of this platform with the Windows Sockets number and the text that users are to
// see for it.
struct SocketCase {
    std::error_code error;
    int number;
    const char* description;
};

class SocketErrorNumbers : public testing::TestWithParam<SocketCase>
{
};

TEST_P(SocketErrorNumbers, useWindowsSocketsNumbers)
{
    const FtpSocketError error(GetParam().error);
    EXPECT_EQ(error.number(), GetParam().number);
    EXPECT_EQ(error.message(),
        QStringLiteral("Socket Error # %1\n%2").arg(GetParam().number).arg(QString::fromUtf8(GetParam().description)));
}

// A broken pipe is reported as a reset, with the same number and text. The last case repeats the
// refused connection with a code of the generic category, while asio's own is of the system
// category: the mapping must recognise both, not just compare raw numbers.
INSTANTIATE_TEST_SUITE_P(Errors, SocketErrorNumbers,
    testing::Values(SocketCase { asio::error::connection_refused, 10061, "Connection refused." },
        SocketCase { asio::error::connection_reset, 10054, "Connection reset by peer." },
        SocketCase { asio::error::broken_pipe, 10054, "Connection reset by peer." },
        SocketCase { asio::error::timed_out, 10060, "Connection timed out." },
        SocketCase { asio::error::host_not_found, 11001, "Host not found." },
        SocketCase { asio::error::host_not_found_try_again, 11002, "Non-authoritative answer: Host not found." },
        SocketCase { asio::error::network_unreachable, 10051, "Network is unreachable." },
        SocketCase { asio::error::host_unreachable, 10065, "No route to host." },
        SocketCase { asio::error::connection_aborted, 10053, "Software caused connection abort." },
        SocketCase { std::make_error_code(std::errc::connection_refused), 10061, "Connection refused." }));

TEST(SocketErrorNumbers, unknownErrorsKeepTheirOwnNumberAndText)
{
    // A missing file is no socket condition, so it stands for a code that the mapping does not
    // know.
    const std::error_code error(ENOENT, std::system_category());
    const FtpSocketError socketError(error);
    EXPECT_EQ(socketError.number(), ENOENT);
    // The expected text is taken from the code itself, as the wording belongs to the system
    // library.
    EXPECT_EQ(socketError.message(),
        QStringLiteral("Socket Error # %1\n%2").arg(ENOENT).arg(QString::fromStdString(error.message())));
}

struct TlsCodeCase {
    const char* name;
    std::error_code error;
    bool tls;
    const char* text; // what FtpTlsError Broken quotes
};

class TlsStreamErrors : public testing::TestWithParam<TlsCodeCase>
{
};

// A wait tells a broken TLS from a broken socket by these codes, and the failure quotes their text.
TEST_P(TlsStreamErrors, tlsFailuresAreToldFromSocketFailuresAndKeepTheirText)
{
    const auto& c = GetParam();
    EXPECT_EQ(isTlsFailure(c.error), c.tls);
    EXPECT_EQ(c.error.message(), c.text);
}

// The OpenSSL code is packed by hand from library and reason, so no handshake has to fail first.
// "truncated" and "endOfStream" both tell of a stream that ended, but only the first counts as a
// TLS failure; the plain end of file stays with the socket errors.
INSTANTIATE_TEST_SUITE_P(Codes, TlsStreamErrors,
    testing::Values(TlsCodeCase { "truncated", TlsStreamError::Truncated, true, "stream truncated" },
        TlsCodeCase { "unexpectedResult", TlsStreamError::UnexpectedResult, true, "unexpected result" },
        TlsCodeCase { "openSslReason", openSslError(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER)), true,
            "wrong version number (SSL routines)" },
        TlsCodeCase { "socketReset", asio::error::connection_reset, false, "Connection reset by peer" },
        TlsCodeCase { "endOfStream", asio::error::eof, false, "End of file" }),
    [](const testing::TestParamInfo<TlsCodeCase>& info) { return std::string(info.param.name); });
} // namespace
