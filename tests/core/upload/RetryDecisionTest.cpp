// Which failures a run tries again after.
#include "upload/RetryDecision.h"
#include "base/AppError.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpConnectionLostError.h"
#include "ftp/errors/FtpProtocolError.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/errors/FtpUsageError.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using LostKind = FtpConnectionLostError::Kind;
using ProtocolKind = FtpProtocolError::Kind;
using UsageKind = FtpUsageError::Kind;

struct ClassCase {
    const char* name;
    std::function<void()> raise;
    bool transient;
};

class TransientFailure : public testing::TestWithParam<ClassCase>
{
};

// A run tries again only after what may pass; a refusal by the server, a doubtful certificate or a local fault
// would only fail again, or do harm (a wrong password sent once more).
TEST_P(TransientFailure, followsTheReplyClassAndTheKindOfFault)
{
    try {
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(isTransientFailure(e), GetParam().transient);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TransientFailure,
    testing::Values(ClassCase { "reply421", [] { throw FtpReplyError(421, QStringLiteral("Too many users")); }, true },
        ClassCase { "reply425", [] { throw FtpReplyError(425, QStringLiteral("Can't open data")); }, true },
        ClassCase { "reply426", [] { throw FtpReplyError(426, QStringLiteral("Transfer aborted")); }, true },
        ClassCase { "reply451", [] { throw FtpReplyError(451, QStringLiteral("Local error")); }, true },
        ClassCase { "reply452", [] { throw FtpReplyError(452, QStringLiteral("No space")); }, true },
        ClassCase { "refused", [] { throw FtpSocketError(10061, QStringLiteral("Connection refused.")); }, true },
        ClassCase { "reset", [] { throw FtpSocketError(10054, QStringLiteral("Connection reset by peer.")); }, true },
        ClassCase { "timedOut", [] { throw FtpSocketError(10060, QStringLiteral("Connection timed out.")); }, true },
        ClassCase { "readTimedOut", [] { throw FtpConnectionLostError(LostKind::ReadTimeout); }, true },
        ClassCase { "closedByServer", [] { throw FtpConnectionLostError(LostKind::Closed); }, true },
        ClassCase { "writeTimedOut", [] { throw FtpConnectionLostError(LostKind::WriteTimeout); }, true },
        ClassCase { "acceptTimedOut", [] { throw FtpConnectionLostError(LostKind::AcceptTimeout); }, true },
        ClassCase { "closedDuringTransfer", [] { throw FtpConnectionLostError(LostKind::DuringTransfer); }, true },
        ClassCase { "tlsCut", [] { throw FtpTlsError(FtpTlsError::Kind::Broken, QStringLiteral("eof")); }, true },
        ClassCase { "reply530", [] { throw FtpReplyError(530, QStringLiteral("Login incorrect.")); }, false },
        ClassCase { "reply550", [] { throw FtpReplyError(550, QStringLiteral("No such directory")); }, false },
        ClassCase { "reply552", [] { throw FtpReplyError(552, QStringLiteral("Quota exceeded")); }, false },
        ClassCase { "reply553", [] { throw FtpReplyError(553, QStringLiteral("Bad file name")); }, false },
        ClassCase { "hostNotFound", [] { throw FtpSocketError(11001, QStringLiteral("Host not found.")); }, false },
        ClassCase { "certificateRefused",
            [] { throw FtpTlsError(FtpTlsError::Kind::CertificateRefused, QStringLiteral("x")); }, false },
        ClassCase { "dataCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::DataCertificate, {}); }, false },
        ClassCase {
            "tlsRefused", [] { throw FtpTlsError(FtpTlsError::Kind::NotOffered, QStringLiteral("504")); }, false },
        ClassCase {
            "tlsHandshake", [] { throw FtpTlsError(FtpTlsError::Kind::Handshake, QStringLiteral("x")); }, false },
        // A short file on the server and a local file fault are the client's own messages.
        ClassCase { "clientMessage", [] { throw AppError(QStringLiteral("Cannot open file")); }, false },
        // A server that breaks the protocol would break it again; a refused argument is refused again.
        ClassCase {
            "invalidReply", [] { throw FtpProtocolError(ProtocolKind::InvalidReply, QStringLiteral("x")); }, false },
        ClassCase { "storedEarly", [] { throw FtpProtocolError(ProtocolKind::StoredEarly); }, false },
        ClassCase {
            "unreadableCertificate", [] { throw FtpProtocolError(ProtocolKind::UnreadableCertificate); }, false },
        ClassCase { "lineBreakInFileName", [] { throw FtpUsageError(UsageKind::LineBreakInFileName); }, false },
        ClassCase { "tlsNoCertificate", [] { throw FtpTlsError(FtpTlsError::Kind::NoCertificate, {}); }, false },
        ClassCase { "stopped", [] { throw FtpAbortedError(); }, false },
        ClassCase { "foreignException", [] { throw std::runtime_error("bad_alloc"); }, false }),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });
} // namespace
