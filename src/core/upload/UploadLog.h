#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The transfer log, upload.log beside data.ini: one line for each file sent or failed and one at the end of each
// run, appended in UTF-8, readable by its owner only. At maxSize it becomes upload.log.1 (replacing an older one)
// and a new file starts. Writing never fails an upload: a log that cannot be written is left alone, and append()
// returns the reason so that the front end can say so. A symbolic link in its place is refused, never followed.
//
// A line holds, separated by tabs: the local time (ISO 8601 with the offset), host:port, user, remote directory,
// file name ("-" on the end-of-run line), bytes, seconds, MiB/s, and the result: the status text the operator saw.
class UploadLog
{
public:
    struct Entry {
        QString server; // host:port
        QString user;
        QString remoteDir;
        QString fileName;
        qint64 bytes = 0;
        double seconds = 0;
        QString result;
    };

    explicit UploadLog(QString path);

    // The log beside a settings file.
    static QString besideSettings(const QString& settingsPath);

    // Nothing when the line was written, else the reason it was not.
    std::optional<QString> append(const Entry& entry) const;
    // The text of one line, its line break excluded.
    static QString format(const Entry& entry, const QString& localTime);

    // "2026-12-14T09:30:00+03:00".
    static QString localTimeStamp(const QDateTime& time);

    static constexpr qint64 maxSize = 1024 * 1024;

    const QString& path() const { return m_path; }

private:
    void rotateIfFull() const;

    QString m_path;
};
