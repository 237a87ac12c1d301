#pragma once

#include "base/FileIdentity.h"
#include "ftp/FtpFeatures.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>
#include <thread>

// The digest of a local file's first bytes, made on a thread of its own while the file is sent, so that it is ready
// by the time the server has the data (the file itself goes out without passing through this process). The thread
// reads through a descriptor of its own and notes which version of the file it read; it stops when the object goes.
class LocalDigest
{
public:
    // Starts on the first `length` bytes (-1: the whole file).
    LocalDigest(const QString& path, FtpHashAlgorithm algorithm, qint64 length = -1);
    ~LocalDigest();
    LocalDigest(const LocalDigest&) = delete;
    LocalDigest& operator=(const LocalDigest&) = delete;

    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // Once ready(): the digest, or nothing when the file could not be read whole or changed while it was read.
    const std::optional<QByteArray>& digest() const { return m_digest; }
    // Once ready(): the version of the file the digest was made of.
    const std::optional<FileIdentity>& identity() const { return m_identity; }

    // The same at once, on the calling thread.
    static std::optional<QByteArray> of(const QString& path, FtpHashAlgorithm algorithm, qint64 length = -1);

private:
    void run(const QString& path, FtpHashAlgorithm algorithm, qint64 length);

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_ready { false };
    std::optional<QByteArray> m_digest;
    std::optional<FileIdentity> m_identity;
    std::thread m_thread;
};
