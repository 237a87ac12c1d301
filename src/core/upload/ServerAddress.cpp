#include "upload/ServerAddress.h"

#include "base/ConvertError.h"
#include "base/StrictInt.h"

#include <utility>

namespace
{
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}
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
