#pragma once

#include "ftp/FtpError.h"

// A connection went quiet or away without a socket error: a wait timed out, the server closed the connection, or it
// was gone during a transfer. The kind says which, the message says it in the library's words; the type lets the
// caller try again.
class FtpConnectionLostError : public FtpError
{
public:
    enum class Kind {
        Closed, // the server closed the connection
        ReadTimeout, // nothing arrived within the read time-out
        WriteTimeout, // the server took nothing within the read time-out
        AcceptTimeout, // active mode: the server did not connect for the data within the read time-out
        DuringTransfer, // the control connection was gone during a transfer
    };

    explicit FtpConnectionLostError(Kind kind)
        : FtpError(englishText(kind))
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    Recovery recovery() const override { return Recovery::Temporary; }

private:
    static QString englishText(Kind kind)
    {
        switch (kind) {
        case Kind::Closed:
            return QStringLiteral("Connection Closed Gracefully.");
        case Kind::ReadTimeout:
            return QStringLiteral("Read timed out.");
        case Kind::WriteTimeout:
            return QStringLiteral("Write timed out.");
        case Kind::AcceptTimeout:
            return QStringLiteral("The server did not open the data connection in time.");
        case Kind::DuringTransfer:
            break;
        }
        return QStringLiteral("The connection was closed during the transfer.");
    }

    Kind m_kind;
};
