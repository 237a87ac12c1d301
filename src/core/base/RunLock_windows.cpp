#include "base/RunLock.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

std::unique_ptr<RunLock> RunLock::tryAcquire(const QString& lockPath, QString* failure)
{
    const std::wstring path = QDir::toNativeSeparators(lockPath).toStdWString();
    // Shared open so that a second run reaches LockFileEx and is told the lock is held, not that the file is busy.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (failure)
            *failure = qt_error_string(int(::GetLastError()));
        return nullptr;
    }
    OVERLAPPED at {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (failure && error != ERROR_LOCK_VIOLATION)
            *failure = qt_error_string(int(error));
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(reinterpret_cast<qintptr>(file)));
}

RunLock::~RunLock()
{
    // Closing the handle releases the lock.
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}
