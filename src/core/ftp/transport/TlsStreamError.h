#pragma once

#include <system_error>
#include <type_traits>

// The failures of TLS on a connection as error codes beside the socket's own, so that a wait can tell a broken TLS
// from a broken socket: the stream's own failures, and OpenSSL's reason codes.
enum class TlsStreamError {
    // The peer ended or reset the connection without closing TLS.
    Truncated = 1,
    // OpenSSL gave an answer that is neither data nor a failure it explains.
    UnexpectedResult = 3,
};

template <> struct std::is_error_code_enum<TlsStreamError> : std::true_type {
};

std::error_code make_error_code(TlsStreamError error);
// An OpenSSL error code (ERR_get_error), whose message is OpenSSL's reason and library.
std::error_code openSslError(unsigned long code);
// Whether an error comes from TLS rather than from the socket.
bool isTlsFailure(const std::error_code& error);
// Whether OpenSSL found bytes that are no TLS record where one was due: the peer speaks something else.
bool isNotTls(const std::error_code& error);
