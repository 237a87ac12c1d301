#pragma once

#include <QString>

// The last-write stamp of a file as the upload list shows it: "DD.MM.YYYY HH:MM" in local time.
class FileStamp
{
public:
    // Reads the stamp from the file's metadata without opening the file, so a file that another program holds
    // open still gets one. "0" when the metadata cannot be read (the file is gone, for one).
    static QString read(const QString& path);
    // Formats an instant given in whole seconds since 1970-01-01 UTC by the current zone rules (TZ is honoured even
    // when it changed since the last call); "0" when the instant has no local calendar form.
    static QString fromUtcSeconds(qint64 seconds);
};
