#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// Parsing and formatting of the addresses that FTP commands and replies carry for data connections.

struct FtpHostPort {
    std::array<std::uint8_t, 4> host {};
    std::uint16_t port = 0;
    bool operator==(const FtpHostPort&) const = default;
};

// The text of a 227 reply to PASV: the first "h1,h2,h3,h4,p1,p2" in it, each number 0..255.
std::optional<FtpHostPort> parsePasvReply(const QString& text);

// The text of a 229 reply to EPSV: the port between "(|||" and "|)" (any printable delimiter), 1..65535.
std::optional<std::uint16_t> parseEpsvReply(const QString& text);

// The argument of PORT: "h1,h2,h3,h4,p1,p2".
QString formatPortArgument(const FtpHostPort& address);

// The argument of EPRT for an IPv6 address given by its bytes (RFC 2428): "|2|address|port|".
QString formatEprtArgument(const std::array<std::uint8_t, 16>& address, std::uint16_t port);
