/*
 * Runs the decision about a server certificate through a table of cases. System verification wins,
 * then a match with the stored fingerprint, and after that only a yes to the question gives trust.
 * Each case makes a new certificate, prepares the stored value and the question, and then compares
 * either the source of trust or the contents of the refusal.
 */
#include "ftp/tls/CertificateTrust.h"

#include "QtPrinters.h"
#include "TestCertificate.h"
#include "ftp/errors/FtpTlsError.h"

#include <gtest/gtest.h>
#include <optional>

namespace
{
using Source = CertificateTrust::Source;

struct TrustCase {
    const char* name;
    bool systemVerified;
    // Other is the fingerprint of a second certificate and Spoiled is no fingerprint at all. Both
    // must be reported as a change, unless the system has already verified the certificate.
    enum { None, Same, Other, Spoiled } stored;
    std::optional<bool> answer; // no question when empty
    std::optional<Source> trusted; // refused when empty
    bool asked;
    bool changed; // what the question (or the refusal) says
};

class Trust : public testing::TestWithParam<TrustCase>
{
};

TEST_P(Trust, systemThenStoredFingerprintThenTheQuestion)
{
    const auto& c = GetParam();
    const TestCertificate made;
    const ServerCertificate certificate = ServerCertificate::fromDer(made.der());
    CertificateTrust trust;
    if (c.stored == TrustCase::Same)
        trust.setStoredFingerprint(ServerCertificate::groupedFingerprint(made.fingerprint()));
    else if (c.stored == TrustCase::Other)
        trust.setStoredFingerprint(TestCertificate().fingerprint());
    else if (c.stored == TrustCase::Spoiled)
        trust.setStoredFingerprint(QStringLiteral("not a fingerprint"));
    bool asked = false;
    bool changed = false;
    // Without an answer no question is set: check() then has nobody to ask and must refuse.
    if (c.answer) {
        trust.setQuestion([&](const ServerCertificate& shown, bool changedFlag) {
            EXPECT_EQ(shown.fingerprint(), made.fingerprint());
            asked = true;
            changed = changedFlag;
            return *c.answer;
        });
    }

    if (c.trusted) {
        EXPECT_EQ(trust.check(certificate, c.systemVerified), *c.trusted);
    } else {
        try {
            trust.check(certificate, c.systemVerified);
            ADD_FAILURE() << "trusted";
        } catch (const FtpTlsError& e) {
            EXPECT_EQ(e.kind(), FtpTlsError::Kind::CertificateRefused);
            ASSERT_TRUE(e.certificate());
            EXPECT_EQ(e.certificate()->fingerprint(), made.fingerprint());
            EXPECT_EQ(e.certificateChanged(), c.changed);
            // With no question set, the exception alone carries the flag. In
            // changedWithoutQuestion, asked stays false while changed becomes true here.
            changed = e.certificateChanged();
        }
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trust,
    testing::Values(
        TrustCase { "systemVerifiedAsksNothing", true, TrustCase::Other, false, Source::System, false, false },
        TrustCase { "storedMatchAsksNothing", false, TrustCase::Same, false, Source::StoredFingerprint, false, false },
        TrustCase { "unknownYes", false, TrustCase::None, true, Source::Question, true, false },
        TrustCase { "unknownNo", false, TrustCase::None, false, std::nullopt, true, false },
        TrustCase {
            "unknownWithoutQuestionIsRefused", false, TrustCase::None, std::nullopt, std::nullopt, false, false },
        TrustCase { "changedYes", false, TrustCase::Other, true, Source::Question, true, true },
        TrustCase { "changedNo", false, TrustCase::Other, false, std::nullopt, true, true },
        TrustCase { "changedWithoutQuestion", false, TrustCase::Other, std::nullopt, std::nullopt, false, true },
        TrustCase { "spoiledStoredValueWarns", false, TrustCase::Spoiled, true, Source::Question, true, true }),
    [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });
} // namespace
