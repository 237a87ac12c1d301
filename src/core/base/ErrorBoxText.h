#pragma once

#include <QString>

// The text of the error box: a full stop is appended when the last character has a code above that of
// the full stop, so "Host not found" gets one and "Read timed out." or "...!" does not.
QString errorBoxText(const QString& message);
