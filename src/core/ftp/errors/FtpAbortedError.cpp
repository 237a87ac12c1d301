/*
 * Gives an abort its fixed message, with no further detail.
 */
#include "ftp/errors/FtpAbortedError.h"

FtpAbortedError::FtpAbortedError()
    : FtpError(QStringLiteral("The operation was aborted."))
{
}
