#pragma once

#include "base/AppError.h"

// Arguments or settings that keep the command line from starting a run; nothing has been sent or written.
class UsageError : public AppError
{
public:
    using AppError::AppError;
};
