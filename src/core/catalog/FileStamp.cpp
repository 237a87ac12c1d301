#include "catalog/FileStamp.h"

#include "base/LocalFiles.h"

#include <cstdio>

namespace
{
const QString noStamp = QStringLiteral("0");
}

QString FileStamp::read(const QString& path)
{
    // Every character of the path reaches the system; an embedded NUL would name a shorter path.
    if (path.isEmpty() || path.contains(QChar(0)))
        return noStamp;
    const std::optional<qint64> seconds = LocalFiles::modifiedUtcSeconds(path);
    return seconds ? fromUtcSeconds(*seconds) : noStamp;
}

QString FileStamp::fromUtcSeconds(qint64 seconds)
{
    const std::optional<LocalFiles::LocalTime> local = LocalFiles::toLocalTime(seconds);
    if (!local)
        return noStamp;
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", local->day, local->month, local->year, local->hour,
        local->minute);
    return QString::fromLatin1(text);
}
