/*
 * Passes the reply's text to the base class as the message.
 */
#include "ftp/errors/FtpReplyError.h"

FtpReplyError::FtpReplyError(int code, const QString& text, QString verb)
    : FtpError(text)
    , m_code(code)
    , m_verb(std::move(verb))
{
}
