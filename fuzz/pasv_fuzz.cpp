// Arbitrary text as the answer to PASV or EPSV: the parsers never crash, and what they find formats back into a
// text that parses to the same address.
#include "FtpDataAddress.h"

#include <cstdint>
#include <cstdlib>

#ifndef FTP_FUZZ_CHECK
#define FTP_FUZZ_CHECK(condition)                                                                                      \
    if (!(condition))                                                                                                  \
    std::abort()
#endif

namespace {
void checkDataAddressText(const QString& text)
{
    if (const auto address = parsePasvReply(text)) {
        const QString again = QStringLiteral("Entering Passive Mode (") + formatPortArgument(*address) + u')';
        FTP_FUZZ_CHECK(parsePasvReply(again) == address);
    }
    if (const auto port = parseEpsvReply(text)) {
        FTP_FUZZ_CHECK(*port != 0);
        FTP_FUZZ_CHECK(parseEpsvReply(QStringLiteral("(|||%1|)").arg(*port)) == port);
    }
}
} // namespace

void checkDataAddressParsers(const uint8_t* data, size_t size)
{
    checkDataAddressText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    // The same bytes as UTF-16 units: any unit at all, lone surrogates included.
    checkDataAddressText(QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2)));
}

#ifndef FTP_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkDataAddressParsers(data, size);
    return 0;
}
#endif
