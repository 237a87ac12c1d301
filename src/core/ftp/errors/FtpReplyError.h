#pragma once

#include "ftp/FtpError.h"

// The server answered a command with a reply the operation does not accept. The message is the reply's text
// without the code; the code and the refused command's verb are kept apart so callers can tell refusals apart
// (RNFR from RNTO, say).
class FtpReplyError : public FtpError
{
public:
    FtpReplyError(int code, const QString& text, QString verb = QString());
    int code() const { return m_code; }
    // "RNTO", "STOR", ...; empty where no command was named.
    const QString& verb() const { return m_verb; }
    // By the reply classes of RFC 959: 4xx is transient, 5xx permanent.
    Recovery recovery() const override { return m_code / 100 == 4 ? Recovery::Temporary : Recovery::Permanent; }

private:
    int m_code;
    QString m_verb;
};
