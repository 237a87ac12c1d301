#pragma once

#include <QString>
#include <exception>

// The text the operator is shown for the failure of a session, chosen by the failure's type and code: a refused
// or dropped connection, a wrong log-in, a missing directory, a stop, a TLS failure. Anything else keeps its own
// message.
QString translateFtpError(const std::exception& error);
// What the library says beyond that text where it helps to find the cause: OpenSSL's reason for a failed handshake
// (no version or cipher suite in common). Empty for every other failure.
QString ftpErrorDetail(const std::exception& error);
