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
    // Takes the lock without waiting; an empty pointer when another run holds it or the file cannot be opened.
    static std::unique_ptr<RunLock> tryAcquire(const QString& lockPath);
    // The lock file beside a settings file.
    static QString besideSettings(const QString& settingsPath)
    {
        return QFileInfo(settingsPath).absoluteDir().filePath(QStringLiteral("upload.lock"));
    }
    static QString busyText() { return QStringLiteral("Выгрузка уже выполняется."); }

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
