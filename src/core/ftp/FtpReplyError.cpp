/*
 * Passes the reply's text to AppError and keeps its code.
 */
#include "ftp/FtpReplyError.h"

FtpReplyError::FtpReplyError(int code, const QString& text)
    : AppError(text)
    , m_code(code)
{
}
