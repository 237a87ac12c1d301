// Arbitrary text as the server address of the settings: the split never loses or invents characters, the host
// holds no ":" unless it is an IPv6 literal (or kept in its brackets), the port is the strict number's low 16 bits or
// a conversion failure quoting the port text, and the set-up sets the host even when the port fails.
#include "FtpFuzzCheck.h"
#include "base/ConvertError.h"
#include "base/StrictInt.h"
#include "upload/ClientSetup.h"
#include "upload/ServerAddress.h"

#include <QStringList>

namespace
{
bool isTrimmed(const QString& text)
{
    return text.isEmpty() || (text.front().unicode() > 32 && text.back().unicode() > 32);
}

void checkAddressText(const QString& text)
{
    const ServerAddress address = splitServerAddress(text);
    // A ":" in the host only for an IPv6 literal, or inside brackets that named none.
    const bool ipv6 = isIpv6Literal(address.host);
    FTP_FUZZ_CHECK(!address.host.contains(u':') || ipv6 || address.host.startsWith(u'['));
    // An IPv6 literal stands alone or in brackets; after a "]" the port text may follow without a ":".
    const QString bracketed = u'[' + address.host + u']';
    const QString shownHost = ipv6 && text.contains(bracketed) ? bracketed : address.host;
    QStringList forms { address.portText ? shownHost + u':' + *address.portText : shownHost };
    if (address.portText && shownHost.endsWith(u']'))
        forms << shownHost + *address.portText;
    bool found = false;
    for (const QString& joined : forms)
        found = found || (isTrimmed(joined) && text.contains(joined));
    FTP_FUZZ_CHECK(found);

    // The scheme's default without a port text; no port at all when the text is no number.
    quint16 port = address.defaultPort();
    bool portConverts = true;
    if (address.portText) {
        const auto number = parseStrictInt(*address.portText);
        try {
            port = convertPortText(*address.portText);
            FTP_FUZZ_CHECK(number && port == quint16(quint32(*number) & 0xFFFF));
        } catch (const ConvertError& e) {
            FTP_FUZZ_CHECK(!number);
            FTP_FUZZ_CHECK(e.message() == u'\'' + *address.portText + QStringLiteral("' is not a valid integer value"));
            portConverts = false;
        }
    }

    static FtpClient client;
    FtpClientOptions options = client.options();
    options.port = 7;
    client.setOptions(options);
    try {
        SessionSettings settings;
        settings.fields.ipFtp = text;
        settings.fields.userFtp = text;
        settings.fields.passPlain = QStringLiteral("pw");
        ClientSetup::configure(client, settings);
        FTP_FUZZ_CHECK(portConverts && client.options().port == port && client.options().user == text);
    } catch (const ConvertError&) {
        FTP_FUZZ_CHECK(!portConverts && client.options().port == 7);
    }
    FTP_FUZZ_CHECK(client.options().host == address.host);
}
} // namespace

void checkServerAddress(const uint8_t* data, size_t size)
{
    checkBothReadings(data, size, checkAddressText);
}

#ifndef FTP_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkServerAddress(data, size);
    return 0;
}
#endif
