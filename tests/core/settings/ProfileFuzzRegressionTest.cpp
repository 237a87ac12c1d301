// Inputs the profile fuzzer once failed on, run through the same round-trip check (fuzz/profile_fuzz.cpp).
#include <QByteArray>
#include <gtest/gtest.h>

#define PROFILE_FUZZ_CHECK(condition) EXPECT_TRUE(condition)
#define PROFILE_FUZZ_CHECK_ONLY
#include "../../../fuzz/profile_fuzz.cpp"

namespace
{

class ProfileFuzzRegressionTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ProfileFuzzRegressionTest, roundTripHolds)
{
    const QByteArray input = QByteArray::fromBase64(GetParam());
    checkProfileRoundTrip(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ProfileFuzzRegressionTest,
    ::testing::Values(
        // A Windows-1251 file with a lone carriage return inside a value.
        "W0ZUUF0NCklQZnRwPTE5Mi4xNjguMS4xMA0KVXNlRGlymnRwPWVyDQpQYXNzRnRwPXtlc2N9XHUwMDA1QQ1pckxvY2FsPUNhdGENCkRpckZ0"
        "cD0xDQpEaXJMb2NhbD1GdHA9Mg0="));

} // namespace
