#pragma once

#include "base/FileIdentity.h"

#include <QFile>
#include <QString>
#include <optional>

// A local file opened for sending: regular files only, and a check that it did not change while it was sent.
class LocalSourceFile
{
public:
    // Opens the file; anything but a regular file (a pipe, a device, a folder) is refused without waiting.
    explicit LocalSourceFile(const QString& path);
    LocalSourceFile(const LocalSourceFile&) = delete;
    LocalSourceFile& operator=(const LocalSourceFile&) = delete;

    qint64 sizeAtOpen() const { return m_sizeAtOpen; }
    // The open descriptor, for senders that hand it to the system.
    int handle() const { return m_file.handle(); }
    // Moves the position the next read (or zero-copy send) starts from.
    void seek(qint64 position);
    // Up to `max` bytes from the current position; 0 at the end of the file.
    qint64 read(char* data, qint64 max);
    // Fails when `sent` bytes are not the whole file as it was at the open, or the file has changed since.
    void requireUnchanged(qint64 sent) const;

private:
    QString m_path;
    QFile m_file;
    qint64 m_sizeAtOpen = 0;
    // Size, times to the nanosecond and identity: a rewrite that puts size and time back is still seen.
    std::optional<FileIdentity> m_identityAtOpen;
};
