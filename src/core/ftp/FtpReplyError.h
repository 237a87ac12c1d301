#pragma once

#include "base/AppError.h"

// The server answered a command with a reply the operation does not accept. The message is the reply's text
// without the code; the code and the refused command's verb are kept apart so callers can tell refusals apart
// (RNFR from RNTO, say).
class FtpReplyError : public AppError
{
public:
    FtpReplyError(int code, const QString& text, QString verb = QString());
    int code() const { return m_code; }
    // "RNTO", "STOR", ...; empty where no command was named.
    const QString& verb() const { return m_verb; }

private:
    int m_code;
    QString m_verb;
};
