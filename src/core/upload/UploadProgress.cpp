#include "upload/UploadProgress.h"

#include <algorithm>
#include <limits>

std::optional<int> uploadProgressPosition(qint64 workCount, qint64 workSize)
{
    if (workSize < 2)
        return std::nullopt;
    if (workCount <= 0)
        return 0;
    if (workCount >= workSize)
        return 100;
    // Exact integer arithmetic for every real file; only counts beyond 92 PB would overflow 100 * count.
    if (workCount <= std::numeric_limits<qint64>::max() / 100)
        return int(100 * workCount / workSize);
    // Below the size the bar is never full, whatever the rounding of the wide division.
    return std::min(99, int(static_cast<long double>(workCount) * 100 / static_cast<long double>(workSize)));
}
