#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

// The system calls that tests make to build hostile situations (pipes and links in place of files, unreadable
// files, a full file system, signals) or to measure the process. One file per platform: SystemCalls_posix.cpp
// makes them; SystemCalls_windows.cpp makes files and folders and measures memory but makes none of the Unix-only
// ones (each fails with ENOSYS), so the tests that need one fail there and scripts/test-windows.sh leaves them out
// by name. Return values as the Unix calls': 0 or -1 with errno set.
namespace SystemCalls
{
// A file of `size` zero bytes, or the removal of a name, by its bytes (which need not decode in the system's
// encoding); on Windows the name's UTF-8 bytes, as on Linux, since its own 8-bit names cannot hold every letter.
int makeFile(const QByteArray& path, qint64 size = 0);
int removeName(const QByteArray& path);
int makeFifo(const QByteArray& path);
int makeSymlink(const QByteArray& target, const QByteArray& link);
int makeDirectory(const QByteArray& path);
int setModified(const QByteArray& path, qint64 utcSeconds);
int changeMode(const QByteArray& path, unsigned mode);
// An exclusive flock(2) on an open file.
int lockExclusive(int fd);
// A 16 KiB tmpfs on `path`, for a file system that fills up; needs root.
int mountSmallTmpfs(const QByteArray& path);
void unmount(const QByteArray& path);
// Runs `work` in a forked child that gave up root for user and group 65534 (nobody), for a folder that root alone
// could still read; returns its exit status: 4 when it could not give up root, -1 when it did not run or exit.
int runAsNobody(const std::function<int()>& work);
int sendSignal(qint64 pid, int signal);
// SIGHUP, which Windows does not name (sendSignal fails there anyway).
extern const int hangUpSignal;
bool runningAsRoot();
// Whether only the file's owner may read and write it: mode 0600, or on Windows an access list that allows no one
// but the user this process runs as (and the system account).
bool ownerOnly(const QString& path);
// How many files, sockets and other handles the process holds open.
std::size_t openHandles();
// The most memory the process has held so far (resident set; on Windows the peak working set).
long peakMemoryKiB();
} // namespace SystemCalls
