#pragma once

#include "base/AppError.h"

// The server answered a command with a reply the operation does not accept. The message is the reply's text
// without the code; the code is kept apart so callers can tell refusals apart.
class FtpReplyError : public AppError
{
public:
    FtpReplyError(int code, const QString& text);
    int code() const { return m_code; }

private:
    int m_code;
};
