#pragma once

#include "base/AppError.h"

// Base of the FTP library's failures, with what a caller can do about one, asked without knowing its type: try again
// in a new session (a temporary fault of the link or the server: a 4xx reply, a connection refused, reset, timed out
// or lost, an encrypted connection cut), give up (the server or the peer will answer the same again: a 5xx reply,
// TLS refused or untrusted, a broken protocol, a call the client refuses), see to the local file, or accept a stop
// the caller asked for.
class FtpError : public AppError
{
public:
    enum class Recovery { Temporary, Permanent, Local, Stopped };

    using AppError::AppError;
    virtual Recovery recovery() const = 0;
};
