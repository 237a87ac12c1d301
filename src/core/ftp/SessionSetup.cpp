/*
 * Turns the operator's settings into client options before a session, and a session's failure into
 * text for the operator afterwards. The address is split into scheme, host and port text; the
 * scheme then supplies the port when none is typed and, together with the mode key, decides how
 * the session encrypts. applySessionSetup joins these steps and writes to the client twice, so the
 * order of its lines decides what a bad port leaves behind. translateFtpError stands apart and
 * works from the exception's type and its code.
 */
#include "ftp/SessionSetup.h"

#include "base/AppError.h"
#include "base/ConvertError.h"
#include "base/StrictInt.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"
#include "settings/SettingsStore.h"

namespace
{
// The operator's words for a failure of TLS.
QString tlsFailureText(FtpTlsError::Kind kind)
{
    switch (kind) {
    case FtpTlsError::Kind::NotOffered:
        return QStringLiteral("Сервер не поддерживает шифрование.");
    case FtpTlsError::Kind::Handshake:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    case FtpTlsError::Kind::CertificateRefused:
        return QStringLiteral("Сертификат сервера не принят.");
    case FtpTlsError::Kind::DataCertificate:
        return QStringLiteral("Сервер предъявил для передачи данных другой сертификат.");
    case FtpTlsError::Kind::Broken:
        return QStringLiteral("Защищённое соединение с сервером нарушено.");
    }
    return {};
}

bool isBlankOrControl(QChar c)
{
    // Takes in tabs, line breaks and NUL as well as the space; a no-break space (160) is not
    // trimmed.
    return c.unicode() <= 32;
}
} // namespace

ServerAddress splitServerAddress(const QString& addressText)
{
    qsizetype begin = 0;
    qsizetype end = addressText.size();
    while (begin < end && isBlankOrControl(addressText[begin]))
        ++begin;
    // The bound on begin stops this loop for a text of blanks alone, which yields an empty host.
    while (end > begin && isBlankOrControl(addressText[end - 1]))
        --end;
    QString trimmed = addressText.mid(begin, end - begin);

    ServerAddress address;
    static const std::pair<QLatin1StringView, ServerAddress::Scheme> schemes[] = {
        { QLatin1StringView("ftp://"), ServerAddress::Scheme::Ftp },
        { QLatin1StringView("ftpes://"), ServerAddress::Scheme::Ftpes },
        { QLatin1StringView("ftps://"), ServerAddress::Scheme::Ftps },
    };
    // No prefix here begins another, so the order of the table does not matter. Without a match
    // the scheme keeps its initial value.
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
        // "host:" gives a port text that is present but empty, so it goes to the conversion and
        // does not take the default port.
        address.portText = trimmed.mid(colon + 1);
    }
    return address;
}

quint16 convertPortText(const QString& portText)
{
    const auto value = parseStrictInt(portText);
    if (!value)
        throw ConvertError(portText);
    // Numbers above 65535 wrap instead of failing: 65557 becomes 21.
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

void applySessionSetup(FtpClient& client, const QString& addressText, const QString& userName, const QString& password)
{
    applySessionSetup(client, addressText, userName, password, TlsSettings {});
}

void applySessionSetup(FtpClient& client, const QString& addressText, const QString& userName, const QString& password,
    const TlsSettings& tls)
{
    const ServerAddress address = splitServerAddress(addressText);
    // Starts from the client's present options, so those not set here keep their values.
    FtpClientOptions options = client.options();
    options.host = address.host;
    // The host is in before the port is converted: a port text that fails leaves it and nothing else.
    client.setOptions(options);
    options.port = address.portText ? convertPortText(*address.portText) : address.defaultPort();
    options.user = userName;
    options.password = password;
    options.tlsMode = tlsModeFor(address.scheme, tls.mode);
    options.trustedFingerprint = tls.certificate;
    // Port, login and TLS settings reach the client together, once nothing is left to convert.
    client.setOptions(std::move(options));
}

// Tests the exception's type from one case to the next and returns at the first text that fits; a
// reply or socket error with another number falls through to the end.
QString translateFtpError(const std::exception& error)
{
    if (dynamic_cast<const FtpAbortedError*>(&error))
        return QStringLiteral("Выгрузка прервана.");
    // The library's own words (OpenSSL reasons) stay in message() for those who look further.
    if (const auto* tls = dynamic_cast<const FtpTlsError*>(&error))
        return tlsFailureText(tls->kind());
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&error)) {
        if (reply->code() == 550)
            return QStringLiteral("Удаленный каталог не существует.");
        if (reply->code() == 530)
            return QStringLiteral("Неверное Логин или Пароль.");
    }
    if (const auto* socket = dynamic_cast<const FtpSocketError*>(&error)) {
        // Refused (nothing listens) or reset (the server dropped the connection).
        if (socket->number() == 10061 || socket->number() == 10054)
            return QStringLiteral("Не удалось подключиться к серверу.");
    }
    // Reply 421 or socket number 10060, for example, ends here and shows the exception's own
    // message.
    return exceptionMessage(error);
}
