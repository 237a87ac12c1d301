// Arbitrary text as the answer to PASV or EPSV: the parsers never crash, and what they find formats back into a
// text that parses to the same address.
#include "FtpFuzzCheck.h"
#include "ftp/protocol/FtpDataAddress.h"

namespace
{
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
    checkBothReadings(data, size, checkDataAddressText);
}

#ifndef FTP_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkDataAddressParsers(data, size);
    return 0;
}
#endif
