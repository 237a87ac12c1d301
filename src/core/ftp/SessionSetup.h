#pragma once

#include <QString>
#include <exception>
#include <optional>

class FtpClient;

// The server address of the settings split at its first ":" after trimming: the host part and, when a ":" is
// there, the port text after it (possibly empty).
struct ServerAddress {
    QString host;
    std::optional<QString> portText;
    bool operator==(const ServerAddress&) const = default;
};

ServerAddress splitServerAddress(const QString& addressText);

// The port a port text names: a strict whole number whose low 16 bits are taken; ConvertError otherwise.
quint16 convertPortText(const QString& portText);

// Loads the connection settings into the client before a session. The host is set before the port is
// converted, so a port text that fails leaves the new host and the old port, user name and password.
void applySessionSetup(FtpClient& client, const QString& addressText, const QString& userName, const QString& password);

// The text the status line shows for a failure of a session.
QString translateFtpError(const std::exception& error);
