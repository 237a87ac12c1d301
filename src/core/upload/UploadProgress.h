#pragma once

#include <QtGlobal>
#include <optional>

// The progress bar position (0 to 100) after workCount bytes of a file expected to hold workSize bytes: the
// percentage truncated toward zero, and a full bar once the count reaches the size (a file that grew after the
// scan). A size below 2 gives no position at all: such files leave the bar as it is.
std::optional<int> uploadProgressPosition(qint64 workCount, qint64 workSize);
