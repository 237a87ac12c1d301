#pragma once

#include "catalog/CatalogEntry.h"
#include "upload/UploadLog.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>

class FtpClient;

// One file to send: read from fullName, stored as fileName; the stamp plays no part.
using UploadItem = CatalogEntry;

// The colour a status text is shown in: green while a run goes well, red for the failure that ends it.
enum class UploadStatus { Progress, Failure };

// The sequence behind "Выгрузить" and the connection test, for the window and the command line alike: connect,
// change to the remote directory, send each entry, disconnect, with every step reported as the status text the
// operator sees and every file written to the transfer log. Failures never escape a run: they end it with their
// red text.
//
// The engine takes the client's work events for as long as it lives and hands them on as progress, so it must not
// outlive the client.
class UploadEngine
{
public:
    using StatusHandler = std::function<void(const QString& text, UploadStatus status)>;
    using ItemHandler = std::function<void(const UploadItem& item)>;
    using ProgressHandler = std::function<void(qint64 sent)>;
    using DetailHandler = std::function<void(const QString& text, const QString& detail)>;
    // The entries of a run are asked for one at a time, by position, while the run goes on: the window's list may
    // be rebuilt from inside a run, so its length is asked again at every step. No value: skip that position.
    using CountSource = std::function<int()>;
    using ItemSource = std::function<std::optional<UploadItem>(int position)>;

    explicit UploadEngine(FtpClient& client);
    ~UploadEngine();
    UploadEngine(const UploadEngine&) = delete;
    UploadEngine& operator=(const UploadEngine&) = delete;

    // Called before the store of each entry.
    void setOnItemStart(ItemHandler handler) { m_onItemStart = std::move(handler); }
    // After the failure that ends a run, when the library's words explain it further (OpenSSL's reason for a failed
    // handshake): the text the status got, and those words.
    void setOnFailureDetail(DetailHandler handler) { m_onFailureDetail = std::move(handler); }
    // Bytes of the current file sent so far.
    void setOnProgress(ProgressHandler handler) { m_onProgress = std::move(handler); }
    // Called once a run, the first time the transfer log cannot be written, with the log's path and the reason.
    void setOnLogFailure(std::function<void(const QString& path, const QString& reason)> handler)
    {
        m_onLogFailure = std::move(handler);
    }
    // Where the transfer log goes; empty: nowhere.
    void setLogPath(const QString& path) { m_log = UploadLog(path); }
    // On (the default): each file is stored as temporaryName(), its size checked there, then renamed onto its own
    // name, so the name only ever holds a whole file. Off (TempUpload=0): stored under its own name from the start.
    void setTempUpload(bool on) { m_tempUpload = on; }
    // New attempts after a transient fault (isTransientFailure), for each file and for the log-in before the first;
    // 0 (the default): the first fault ends the run.
    void setRetries(int retries) { m_retries = std::max(0, retries); }
    // Pauses last pauseSeconds() times this factor; tests shorten them.
    void setPauseScale(double scale) { m_pauseScale = scale; }

    // Sends the entries to the remote directory; true when every one of them was stored.
    bool upload(
        const QString& remoteDir, const CountSource& count, const ItemSource& item, const StatusHandler& onStatus);
    // Connects, changes to the remote directory and disconnects; true on success.
    bool testConnection(const QString& remoteDir, const StatusHandler& onStatus);

    // Asks the running upload or test to stop: it ends within a second with the red stoppedText(). Safe from
    // inside any handler of the run; without a run it does nothing to the next one.
    void requestStop();

    static QString connectedText() { return QStringLiteral("Подключение прошло успешно!!!"); }
    static QString sendingText(const QString& name) { return QStringLiteral("Выгрузка ") + name; }
    static QString sentText(const QString& name)
    {
        return QStringLiteral("Файл ") + name + QStringLiteral(" успешно выгружен!");
    }
    static QString allSentText() { return QStringLiteral("Успешно выгружено!!!"); }
    static QString testPassedText() { return QStringLiteral("Успешно!!!"); }
    static QString incompleteText(const QString& name, qint64 stored, qint64 sent)
    {
        return QStringLiteral("Файл %1 на сервере неполный: %2 из %3 байт.").arg(name).arg(stored).arg(sent);
    }
    static QString largerText(const QString& name, qint64 stored, qint64 sent)
    {
        return QStringLiteral("Файл %1 на сервере больше отправленного: %2 из %3 байт.")
            .arg(name)
            .arg(stored)
            .arg(sent);
    }
    // Hidden from a plain listing, and named so that an importer watching for the catalog's name passes it by.
    static QString temporaryName(const QString& name) { return u'.' + name + QStringLiteral(".part"); }
    // The pause before retry number `retry` (from 1): 2 s, doubled for each further retry, at most 60 s.
    static int pauseSeconds(int retry) { return retry >= 6 ? 60 : std::min(60, 2 << (retry - 1)); }
    static QString retryText(int seconds, int retry, int retries)
    {
        return QStringLiteral("Повтор через %1 с (попытка %2 из %3)...").arg(seconds).arg(retry).arg(retries);
    }
    static QString resumedNote(qint64 from) { return QStringLiteral(" (продолжено с байта %1)").arg(from); }
    static QString retryNote(int retry, int retries)
    {
        return QStringLiteral(" (будет повтор %1 из %2)").arg(retry).arg(retries);
    }

private:
    // Stores the item as setTempUpload() says, continuing a copy on the server from resumeFrom (see
    // resumeOffset()); returns the notes for its log line.
    QString storeItem(const UploadItem& item, qint64 resumeFrom = 0);
    // Stores the item under remoteName from resumeFrom (a copy of the whole file there is only checked) and checks
    // the size there; returns the note for the log.
    QString storeAs(const UploadItem& item, const QString& remoteName, qint64 resumeFrom = 0);
    // For a server that will not rename onto an existing file: deletes it and renames again. False when either
    // step is refused.
    bool replaceByDeleteAndRename(const QString& temporary, const QString& name);
    // Asks the server for the size of what it stored under remoteName; a size other than the bytes sent is a
    // failure, told with the item's own name. Returns the note for the log.
    QString verifyStored(const UploadItem& item, const QString& remoteName, qint64 sent);
    // The local file as the first attempt found it: a later attempt continues the server's copy only if the file
    // is still the same.
    struct LocalStamp {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const LocalStamp&) const = default;
    };
    using Attempt = std::function<void(int retry)>;
    using FaultHandler = std::function<void(const std::exception& fault, int nextRetry)>;

    // Runs `attempt` (retry 0), and after each transient fault, as long as retries are left: closes the session,
    // tells `onFault`, pauses and runs it again. Any other fault, or the last, is thrown.
    void withRetries(const Attempt& attempt, const FaultHandler& onFault, const StatusHandler& onStatus);
    void pauseBeforeRetry(int retry, const StatusHandler& onStatus);
    static LocalStamp localStamp(const QString& path);
    // Where a new attempt at the item starts: the size of the server's copy when it is a beginning of the unchanged
    // local file (the whole file: nothing is left to send), else 0.
    qint64 resumeOffset(const UploadItem& item, const LocalStamp& first);
    // A session left open by an earlier run that failed is closed first; then log-in and change of directory.
    void openSession(const QString& remoteDir);
    // Hands the failure's detail, if it has one, to the detail handler.
    void reportDetail(const std::exception& error, const QString& text) const;
    UploadLog::Entry logEntry(
        const QString& remoteDir, const QString& fileName, qint64 bytes, qint64 elapsedMs, const QString& result) const;

    FtpClient& m_client;
    ItemHandler m_onItemStart;
    DetailHandler m_onFailureDetail;
    ProgressHandler m_onProgress;
    void writeLog(const UploadLog::Entry& entry);

    UploadLog m_log { QString() };
    std::function<void(const QString& path, const QString& reason)> m_onLogFailure;
    bool m_logFailureTold = false; // in this run
    qint64 m_sent = 0; // of the current file, counted from its first byte
    int m_retries = 0;
    double m_pauseScale = 1.0;
    bool m_stopRequested = false;
    // The byte the store now running began at: 0, or where it continued the server's copy.
    qint64 m_storeStart = 0;
    bool m_tempUpload = true;
};
