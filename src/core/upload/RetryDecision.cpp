/*
 * Treats an exception as transient only when it is an FtpError marked Temporary.
 */
#include "upload/RetryDecision.h"

#include "ftp/FtpErrors.h"

bool isTransientFailure(const std::exception& error)
{
    const auto* failure = dynamic_cast<const FtpError*>(&error);
    return failure && failure->recovery() == FtpError::Recovery::Temporary;
}
