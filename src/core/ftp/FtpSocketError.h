#pragma once

#include "base/AppError.h"

#include <system_error>

// The connection itself failed. The message is "Socket Error # N", a line break and a description, N being the
// Windows Sockets number of the failure, so that refused and reset connections read the same on every system.
class FtpSocketError : public AppError
{
public:
    FtpSocketError(int number, const QString& description);
    explicit FtpSocketError(const std::error_code& error);
    int number() const { return m_number; }

    // The Windows Sockets number and description of a system or resolver error; errors without such a number keep
    // their own number and the system's text.
    static std::pair<int, QString> describe(const std::error_code& error);

private:
    FtpSocketError(const std::pair<int, QString>& described);
    int m_number;
};
