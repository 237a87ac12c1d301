#pragma once

#include "base/AppError.h"

// A connection went quiet or away without a socket error: a wait timed out, the server closed the connection, or it
// was gone during a transfer. The message keeps the library's words; the type lets the caller try again.
class FtpConnectionLostError : public AppError
{
public:
    using AppError::AppError;
};
