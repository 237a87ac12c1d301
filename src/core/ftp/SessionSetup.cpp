#include "ftp/SessionSetup.h"

#include "base/AppError.h"
#include "base/ConvertError.h"
#include "base/StrictInt.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"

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
    const QString trimmed = addressText.mid(begin, end - begin);

    const qsizetype colon = trimmed.indexOf(u':');
    if (colon < 0)
        return { trimmed, std::nullopt };
    return { trimmed.left(colon), trimmed.mid(colon + 1) };
}

quint16 convertPortText(const QString& portText)
{
    const auto value = parseStrictInt(portText);
    if (!value)
        throw ConvertError(portText);
    return quint16(quint32(*value) & 0xFFFFu);
}

void applySessionSetup(FtpClient& client, const QString& addressText, const QString& userName, const QString& password)
{
    const ServerAddress address = splitServerAddress(addressText);
    client.setHost(address.host);
    client.setPort(address.portText ? convertPortText(*address.portText) : quint16(21));
    client.setUsername(userName);
    client.setPassword(password);
}

QString translateFtpError(const std::exception& error)
{
    if (dynamic_cast<const FtpAbortedError*>(&error))
        return QStringLiteral("Выгрузка прервана.");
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
    return exceptionMessage(error);
}
