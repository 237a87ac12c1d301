#pragma once

#include <QString>
#include <exception>

// The text the operator is shown for the failure of a session, chosen by the failure's type, kind and code: a
// refused or dropped connection, a wrong log-in, a missing directory, a stop, a TLS failure, a server that breaks
// the protocol, a local file, an argument the client refuses. The server's own replies, the socket failure texts,
// "Read timed out.", "Connection Closed Gracefully." and anything the library does not type keep their own message.
QString translateFtpError(const std::exception& error);
// The same for the transfer log, where every text of the program's own making is Russian: the two English texts
// the window keeps for a closed connection and a read time-out are said in Russian there.
QString logFailureText(const std::exception& error);
// What the library says beyond that text where it helps to find the cause: OpenSSL's reason for a failed handshake
// (no version or cipher suite in common). Empty for every other failure.
QString ftpErrorDetail(const std::exception& error);

// Whether a failure may pass if the session is opened again, by the reply classes of RFC 959: a 4xx reply, a
// connection refused, reset, timed out or lost, an encrypted connection cut. Everything else (5xx replies, a
// certificate nobody trusts, TLS refused where it is required, a short file on the server, a local file, a stop)
// ends the run at once.
bool isTransientFailure(const std::exception& error);
