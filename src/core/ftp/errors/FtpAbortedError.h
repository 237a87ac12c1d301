#pragma once

#include "ftp/FtpError.h"

// The operator stopped the running operation (FtpClient::requestAbort, or a Disconnect from inside a handler).
class FtpAbortedError : public FtpError
{
public:
    FtpAbortedError();
    Recovery recovery() const override { return Recovery::Stopped; }
};
