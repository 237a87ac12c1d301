#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <memory>

// One run at a time per settings folder: an advisory lock on upload.lock beside data.ini, held for the whole run by
// the window and the command line alike. The system drops it when the process ends, however it ends, so a crashed
// run never leaves a stale lock behind. One implementation per platform (RunLock_posix.cpp, RunLock_windows.cpp).
class RunLock
{
public:
    // Takes the lock without waiting; an empty pointer when another run holds it, or when the file cannot be created
    // or opened, which `failure` then tells (the system's reason), so that a broken lock file is never taken for a
    // run in progress.
    static std::unique_ptr<RunLock> tryAcquire(const QString& lockPath, QString* failure = nullptr);
    // The lock file beside a settings file, found from its canonical path: a settings file reached through a
    // symbolic link, or by another spelling of its folder, has the one lock of the file itself.
    static QString besideSettings(const QString& settingsPath)
    {
        const QFileInfo settings(settingsPath);
        const QString file = settings.canonicalFilePath();
        QString folder
            = file.isEmpty() ? QFileInfo(settings.absolutePath()).canonicalFilePath() : QFileInfo(file).absolutePath();
        if (folder.isEmpty())
            folder = settings.absolutePath();
        return QDir(folder).filePath(QStringLiteral("upload.lock"));
    }
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    explicit RunLock(qintptr handle)
        : m_handle(handle)
    {
    }
    qintptr m_handle;
};
