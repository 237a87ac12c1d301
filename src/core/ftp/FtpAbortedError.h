#pragma once

#include "base/AppError.h"

// The operator stopped the running operation (FtpClient::requestAbort, or a Disconnect from inside a handler).
class FtpAbortedError : public AppError
{
public:
    FtpAbortedError();
};
