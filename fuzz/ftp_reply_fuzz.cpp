// Arbitrary bytes as a server's control stream: the reply reader never crashes, holds no more than its limits,
// yields only valid codes, and cuts the stream the same way however it arrives in pieces. The same bytes also
// make a multi-line reply whose text is known in advance, and the reader has to give back exactly that text.
#include "FtpFuzzCheck.h"
#include "base/AppError.h"
#include "ftp/protocol/FtpReplyReader.h"

#include <QByteArray>
#include <QStringDecoder>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr std::size_t fuzzMaxLineBytes = 40;
constexpr std::size_t fuzzMaxReplyBytes = 200;

struct ReplyStreamOutcome {
    std::vector<FtpReply> replies;
    QString failure;
};

ReplyStreamOutcome readReplyStream(const std::string& stream, std::size_t pieceSize)
{
    ReplyStreamOutcome outcome;
    FtpReplyReader reader(fuzzMaxLineBytes, fuzzMaxReplyBytes);
    try {
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            reader.append(std::string_view(stream).substr(at, pieceSize));
            while (auto reply = reader.takeReply()) {
                FTP_FUZZ_CHECK(reply->code >= 100 && reply->code <= 599);
                outcome.replies.push_back(*reply);
            }
            FTP_FUZZ_CHECK(reader.bufferedBytes() <= fuzzMaxLineBytes + fuzzMaxReplyBytes);
        }
    } catch (const AppError& e) {
        outcome.failure = e.message();
    }
    return outcome;
}
} // namespace

// First byte: the piece size (low 7 bits, plus one); the rest is the stream. The reader's limits are small here
// (the code is the same for any limit), so that small inputs reach them.
void checkReplyStream(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const std::size_t pieceSize = (data[0] & 0x7F) + 1u;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const ReplyStreamOutcome inPieces = readReplyStream(stream, pieceSize);
    const ReplyStreamOutcome atOnce = readReplyStream(stream, stream.size() + 1);
    FTP_FUZZ_CHECK(inPieces.failure == atOnce.failure);
    FTP_FUZZ_CHECK(inPieces.replies.size() == atOnce.replies.size());
    for (std::size_t i = 0; i < inPieces.replies.size() && i < atOnce.replies.size(); ++i) {
        FTP_FUZZ_CHECK(inPieces.replies[i].code == atOnce.replies[i].code);
        FTP_FUZZ_CHECK(inPieces.replies[i].text == atOnce.replies[i].text);
    }
}

// First byte: the piece size, as above; the next two: the reply code; the fourth: how each line is sent; the
// rest, cut at line feeds: the first line's text, the lines in between, the last line's text. A line in between
// goes as it is or behind "ddd-" (many servers repeat the code on every line), and always behind "ddd-" when it
// would otherwise read as a line of this reply itself. The reply's text is then the lines' texts joined with
// line feeds, and the reply after it comes out untouched.
void checkMultiLineReply(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    const std::size_t pieceSize = (data[0] & 0x7F) + 1u;
    const int code = 100 + ((data[1] << 8) | data[2]) % 500;
    const uint8_t lineFlags = data[3];
    const std::string digits = std::to_string(code);

    std::vector<std::string_view> texts;
    std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    for (auto end = rest.find('\n'); end != rest.npos; end = rest.find('\n')) {
        texts.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    texts.push_back(rest);
    if (texts.size() == 1)
        texts.emplace_back();

    // A reader drops one CR before the LF, so a text that ends with CR itself needs the CR LF ending to keep it.
    const auto lineEnd = [&](std::string_view text, std::size_t i) {
        return (!text.empty() && text.back() == '\r') || (lineFlags >> (4 + i % 4) & 1) ? "\r\n" : "\n";
    };
    const auto readsAsThisReply = [&](std::string_view text) {
        return text.substr(0, 3) == digits && (text.size() == 3 || text[3] == ' ' || text[3] == '-');
    };

    std::string stream = digits + '-' + std::string(texts.front()) + lineEnd(texts.front(), 0);
    QByteArray joined(texts.front().data(), qsizetype(texts.front().size()));
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const std::string_view text = texts[i];
        const bool last = i + 1 == texts.size();
        if (last)
            stream += digits + ' ';
        else if (readsAsThisReply(text) || (lineFlags >> (i % 4) & 1))
            stream += digits + '-';
        stream += std::string(text) + lineEnd(text, i);
        joined += '\n' + QByteArray(text.data(), qsizetype(text.size()));
    }
    stream += "200 next\r\n";

    FtpReplyReader reader;
    std::vector<FtpReply> replies;
    try {
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            reader.append(std::string_view(stream).substr(at, pieceSize));
            while (auto reply = reader.takeReply())
                replies.push_back(*reply);
        }
    } catch (const AppError&) {
        FTP_FUZZ_CHECK(false);
    }
    FTP_FUZZ_CHECK(replies.size() == 2);
    if (replies.size() != 2)
        return;
    FTP_FUZZ_CHECK(replies[0].code == code);
    // Decoded as a whole, with a U+FEFF at the start kept as a character: it is text after the code, not a mark.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    FTP_FUZZ_CHECK(replies[0].text == QString(utf8(joined)));
    FTP_FUZZ_CHECK(replies[1].code == 200 && replies[1].text == QStringLiteral("next"));
    FTP_FUZZ_CHECK(reader.bufferedBytes() == 0);
}

#ifndef FTP_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkReplyStream(data, size);
    checkMultiLineReply(data, size);
    return 0;
}
#endif
