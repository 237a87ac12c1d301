#include "upload/UploadProgress.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace
{
struct ProgressCase {
    qint64 count;
    qint64 size;
    std::optional<int> position;
};

class UploadProgress : public testing::TestWithParam<ProgressCase>
{
};

TEST_P(UploadProgress, givesTruncatedPercentCappedAtFull)
{
    const auto& c = GetParam();
    EXPECT_EQ(uploadProgressPosition(c.count, c.size), c.position) << c.count << " of " << c.size;
}

constexpr qint64 GiB = 1024LL * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(Cases, UploadProgress,
    testing::Values(
        // Files of 0 and 1 byte, and a size the scan could not take, move nothing.
        ProgressCase { 0, 0, std::nullopt }, ProgressCase { 1, 1, std::nullopt }, ProgressCase { 5, -3, std::nullopt },
        ProgressCase { 1, 2, 50 }, ProgressCase { 2, 2, 100 },
        // Truncated, never rounded up.
        ProgressCase { 1, 3, 33 }, ProgressCase { 2, 3, 66 }, ProgressCase { 999, 1000, 99 },
        ProgressCase { 1000, 1000, 100 },
        // A file that grew after the scan keeps a full bar; one that shrank ends short of it.
        ProgressCase { 1500, 1000, 100 }, ProgressCase { 500, 1000, 50 },
        // Sizes past 2 GiB and 4 GiB keep their real value.
        ProgressCase { 3 * GiB, 6 * GiB, 50 }, ProgressCase { 5 * GiB - 1, 5 * GiB, 99 },
        ProgressCase { std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::max(), 99 },
        ProgressCase { std::numeric_limits<qint64>::max() / 3, std::numeric_limits<qint64>::max(), 33 }),
    [](const testing::TestParamInfo<ProgressCase>& info) {
        // Names such as "c1_of_3"; a negative size is spelt "minus3".
        const auto number = [](qint64 v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        return "c" + number(info.param.count) + "_of_" + number(info.param.size);
    });
} // namespace
