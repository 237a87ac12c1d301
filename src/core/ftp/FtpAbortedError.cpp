/*
 * Gives the error for a stopped operation its one fixed message.
 */
#include "ftp/FtpAbortedError.h"

FtpAbortedError::FtpAbortedError()
    : AppError(QStringLiteral("The operation was aborted."))
{
}
