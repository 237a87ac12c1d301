#include "catalog/FileStamp.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QDateTime>
#include <QFileInfo>
#else
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#endif

namespace
{
const QString noStamp = QStringLiteral("0");
}

QString FileStamp::read(const QString& path)
{
    // Every character of the path reaches the system; an embedded NUL would name a shorter path.
    if (path.isEmpty() || path.contains(QChar(0)))
        return noStamp;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return noStamp;
    return fromUtcSeconds(info.lastModified().toSecsSinceEpoch());
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return noStamp;
    return fromUtcSeconds(st.st_mtim.tv_sec);
#endif
}

QString FileStamp::fromUtcSeconds(qint64 seconds)
{
#ifdef Q_OS_WIN
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
    return local.isValid() ? local.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : noStamp;
#else
    // tzset() re-reads TZ only when it changed, so calling it per stamp costs a getenv and a compare.
    ::tzset();
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (::localtime_r(&t, &local) == nullptr)
        return noStamp;
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
        local.tm_hour, local.tm_min);
    return QString::fromLatin1(text);
#endif
}
