#pragma once

#include "ftp/FtpError.h"

#include <system_error>

// The connection itself failed. The message is "Socket Error # N", a line break and a description, N being the
// Windows Sockets number of the failure, so that refused and reset connections read the same on every system.
class FtpSocketError : public FtpError
{
public:
    FtpSocketError(int number, const QString& description);
    explicit FtpSocketError(const std::error_code& error);
    int number() const { return m_number; }

    // The Windows Sockets number and description of a system or resolver error; errors without such a number keep
    // their own number and the system's text.
    static std::pair<int, QString> describe(const std::error_code& error);
    // The link may come back: a network or host down or unreachable, a connection dropped, reset, refused or timed
    // out. Anything else (an unknown host, a local limit) fails the same again.
    Recovery recovery() const override;

private:
    FtpSocketError(const std::pair<int, QString>& described);
    int m_number;
};
