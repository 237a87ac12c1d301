#pragma once

#include "ftp/FtpTlsMode.h"

#include <QString>
#include <optional>

// The server address of the settings after trimming: an optional scheme ("ftp://", "ftpes://" or "ftps://", in
// any case, with an optional "/" at the end of the address), then the rest split at its first ":" into the host
// part and, when a ":" is there, the port text after it (possibly empty). An IPv6 literal is written "[v6]" or
// "[v6]:port" (the host is then the literal without brackets; brackets around anything else stay in the host), or
// bare, without a port, when the text is one.
struct ServerAddress {
    enum class Scheme { None, Ftp, Ftpes, Ftps };

    QString host;
    std::optional<QString> portText;
    Scheme scheme = Scheme::None;
    bool operator==(const ServerAddress&) const = default;

    // 990 for "ftps://", 21 otherwise.
    quint16 defaultPort() const { return scheme == Scheme::Ftps ? quint16(990) : quint16(21); }
};

ServerAddress splitServerAddress(const QString& addressText);

// Whether the text is an IPv6 address in its textual form, without brackets.
bool isIpv6Literal(const QString& text);

// The port a port text names: a strict whole number whose low 16 bits are taken; ConvertError otherwise.
quint16 convertPortText(const QString& portText);

// How a session encrypts: the TlsMode key of data.ini when set, else the address's scheme ("ftpes://" requires
// TLS, "ftps://" is implicit TLS, anything else encrypts when the server offers it). A key of 1 or 2 keeps
// "ftps://" implicit: that port speaks nothing else.
FtpTlsMode tlsModeFor(ServerAddress::Scheme scheme, std::optional<int> modeKey);
