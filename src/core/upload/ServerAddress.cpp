#include "upload/ServerAddress.h"

#include "base/ConvertError.h"
#include "base/StrictInt.h"

#include <asio/ip/address_v6.hpp>
#include <utility>

namespace
{
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}
} // namespace

bool isIpv6Literal(const QString& text)
{
    if (!text.contains(u':'))
        return false;
    const QByteArray bytes = text.toLatin1();
    // A zone ("%eth0") is not an address a server can be reached at from here; the system's parser would look it up.
    if (QString::fromLatin1(bytes) != text || text.contains(u'%'))
        return false;
    asio::error_code error;
    asio::ip::make_address_v6(bytes.constData(), error);
    return !error;
}

namespace
{
} // namespace

ServerAddress splitServerAddress(const QString& addressText)
{
    qsizetype begin = 0;
    qsizetype end = addressText.size();
    while (begin < end && isBlankOrControl(addressText[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(addressText[end - 1]))
        --end;
    QString trimmed = addressText.mid(begin, end - begin);

    ServerAddress address;
    static const std::pair<QLatin1StringView, ServerAddress::Scheme> schemes[] = {
        { QLatin1StringView("ftp://"), ServerAddress::Scheme::Ftp },
        { QLatin1StringView("ftpes://"), ServerAddress::Scheme::Ftpes },
        { QLatin1StringView("ftps://"), ServerAddress::Scheme::Ftps },
    };
    for (const auto& [prefix, scheme] : schemes) {
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive)) {
            address.scheme = scheme;
            trimmed.remove(0, prefix.size());
            if (trimmed.endsWith(u'/'))
                trimmed.chop(1);
            break;
        }
    }

    if (trimmed.startsWith(u'[')) {
        // "[v6]" or "[v6]:port". Anything else after "]" is taken as the port text, so that it fails as one; an
        // unclosed bracket stays in the host, which then names nothing.
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0) {
            address.host = trimmed;
            return address;
        }
        address.host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (rest.startsWith(u':'))
            address.portText = rest.mid(1);
        else if (!rest.isEmpty())
            address.portText = rest;
        if (!isIpv6Literal(address.host))
            address.host = trimmed.left(close + 1);
        return address;
    }
    // A bare IPv6 literal has more than one ':' and cannot be host:port.
    if (trimmed.count(u':') > 1 && isIpv6Literal(trimmed)) {
        address.host = trimmed;
        return address;
    }

    const qsizetype colon = trimmed.indexOf(u':');
    if (colon < 0) {
        address.host = trimmed;
    } else {
        address.host = trimmed.left(colon);
        address.portText = trimmed.mid(colon + 1);
    }
    return address;
}

quint16 convertPortText(const QString& portText)
{
    const auto value = parseStrictInt(portText);
    if (!value)
        throw ConvertError(portText);
    return quint16(quint32(*value) & 0xFFFFu);
}

FtpTlsMode tlsModeFor(ServerAddress::Scheme scheme, std::optional<int> modeKey)
{
    if (modeKey == 0)
        return FtpTlsMode::Never;
    if (scheme == ServerAddress::Scheme::Ftps)
        return FtpTlsMode::Implicit;
    if (modeKey == 2 || (!modeKey && scheme == ServerAddress::Scheme::Ftpes))
        return FtpTlsMode::Required;
    return FtpTlsMode::WhenOffered;
}
