/*
 * Gives TLS failures two error categories, one for the stream's own failures and one for packed
 * OpenSSL codes. The category alone tells a TLS failure from a socket failure; the value is read
 * only after it is known.
 */
#include "ftp/transport/TlsStreamError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>

namespace
{
class StreamCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "tls.stream"; }
    std::string message(int value) const override
    {
        switch (TlsStreamError(value)) {
        case TlsStreamError::Truncated:
            return "stream truncated";
        case TlsStreamError::UnexpectedResult:
            return "unexpected result";
        }
        // Reached by a value outside the enum, such as 2.
        return "tls.stream error";
    }
};

class OpenSslCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "tls.openssl"; }
    // OpenSSL's reason, then its library in brackets.
    std::string message(int value) const override
    {
        // The texts come with OpenSSL's start-up, which a failure met before any TLS session has not seen.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        const char* reason = ERR_reason_error_string((unsigned long)value);
        // Without a known reason the library is not asked for either.
        if (!reason)
            return "tls.openssl error";
        std::string text(reason);
        if (const char* library = ERR_lib_error_string((unsigned long)value))
            text += std::string(" (") + library + ")";
        return text;
    }
};

// Error categories compare by address, so the checks below hold only while every code is made from
// these two objects.
const StreamCategory streamCategory;
const OpenSslCategory openSslCategory;
} // namespace

std::error_code make_error_code(TlsStreamError error)
{
    return { int(error), streamCategory };
}

std::error_code openSslError(unsigned long code)
{
    return { int(code), openSslCategory };
}

bool isTlsFailure(const std::error_code& error)
{
    return error.category() == streamCategory || error.category() == openSslCategory;
}

bool isNotTls(const std::error_code& error)
{
    // Values of other categories are not packed OpenSSL codes, so taking a reason out of them
    // would give a meaningless number.
    if (error.category() != openSslCategory)
        return false;
    const int reason = ERR_GET_REASON((unsigned long)error.value());
    // Plain text read as a record header shows up as a wrong version or an impossible length.
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG
        || reason == SSL_R_UNKNOWN_PROTOCOL;
}
