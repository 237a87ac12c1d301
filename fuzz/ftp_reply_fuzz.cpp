// Arbitrary bytes as a server's control stream: the reply reader never crashes, holds no more than its limits,
// yields only valid codes, and cuts the stream the same way however it arrives in pieces.
#include "base/AppError.h"
#include "FtpFuzzCheck.h"
#include "ftp/FtpReplyReader.h"

#include <string>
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

#ifndef FTP_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkReplyStream(data, size);
    return 0;
}
#endif
