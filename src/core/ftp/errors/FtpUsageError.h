#pragma once

#include "ftp/FtpError.h"

// The client was asked for something it cannot do as asked: an operation while another one runs or without a
// session, a second connect, or an argument that would break the command line it goes into. The kind says which,
// the message says it in the library's words; the operator's words for a kind are chosen where failures are shown.
class FtpUsageError : public FtpError
{
public:
    enum class Kind {
        Busy, // another operation of the same client is running (called from one of its handlers)
        NotConnected,
        AlreadyConnected,
        // An argument holding CR, LF or NUL, which would end the command early and start another:
        LineBreakInUser,
        LineBreakInPassword,
        LineBreakInDirectory,
        LineBreakInFileName,
    };

    explicit FtpUsageError(Kind kind);
    Kind kind() const { return m_kind; }
    Recovery recovery() const override { return Recovery::Permanent; }

private:
    Kind m_kind;
};
