#pragma once

#include "base/FileIdentity.h"
#include "catalog/CatalogEntry.h"
#include "ftp/FtpEntryFacts.h"
#include "ftp/FtpFeatures.h"
#include "upload/RunReport.h"
#include "upload/UploadLog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class DeliveryRecord;
class FtpClient;
class LocalDigest;

// One file to send: read from fullName, stored as fileName; the stamp plays no part.

// The colour a status text is shown in: green while a run goes well, red for the failure that ends it.
enum class UploadStatus { Progress, Failure };

// The sequence behind "Выгрузить" and the connection test, for the window and the command line alike: connect,
// change to the remote directory, send each entry, disconnect, with every step reported as the status text the
// operator sees (RunTexts) and every file written to the transfer log. Failures never escape a run: they end it with
// their red text.
//
// The engine takes the client's work events for as long as it lives and hands them on as progress, so it must not
// outlive the client.
class UploadEngine
{
public:
    using StatusHandler = std::function<void(const QString& text, UploadStatus status)>;
    using ItemHandler = std::function<void(const CatalogEntry& item)>;
    using ProgressHandler = std::function<void(qint64 sent)>;
    using DetailHandler = std::function<void(const QString& text, const QString& detail)>;
    // The entries of a run are asked for one at a time, by position, while the run goes on: the window's list may
    // be rebuilt from inside a run, so its length is asked again at every step. No value: skip that position.
    using CountSource = std::function<int()>;
    using ItemSource = std::function<std::optional<CatalogEntry>(int position)>;

    explicit UploadEngine(FtpClient& client);
    ~UploadEngine();
    UploadEngine(const UploadEngine&) = delete;
    UploadEngine& operator=(const UploadEngine&) = delete;

    // Called before the store of each entry.
    void setOnItemStart(ItemHandler handler) { m_onItemStart = std::move(handler); }
    // Called when an entry is done with, sent, skipped or failed: what became of it, for the run's summary.
    void setOnItemDone(std::function<void(const RunFileReport& report)> handler) { m_onItemDone = std::move(handler); }
    // With a record (the default: none), a file the server already holds unchanged is not sent again: the same size
    // and, where the server can hash it, the same hash; where it cannot, the record must show this very local file
    // delivered there and verified. Every verified delivery is written into the record. It must outlive the runs.
    void setSkipUnchanged(DeliveryRecord* record) { m_delivered = record; }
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
    // On (the default): after the size check, the stored file's hash is compared with the local file's where the
    // server offers one. Off (VerifyHash=0): the size alone.
    void setVerifyHash(bool on) { m_verifyHash = on; }
    // Pauses last pauseSeconds() times this factor; tests shorten them.
    void setPauseScale(double scale) { m_pauseScale = scale; }

    // Sends the entries to the remote directory; true when every one of them was stored.
    bool upload(
        const QString& remoteDir, const CountSource& count, const ItemSource& item, const StatusHandler& onStatus);
    // Connects, changes to the remote directory and disconnects; true on success.
    bool testConnection(const QString& remoteDir, const StatusHandler& onStatus);

    // Of the last upload: whether it ended by a stop, and the TLS version its sessions agreed (empty: plain).
    bool lastRunStopped() const { return m_lastRunStopped; }
    const QString& lastTlsVersion() const { return m_lastTlsVersion; }
    // A line of the transfer log that names no file, for what the run does around the upload (a notification).
    void writeLogNote(const QString& remoteDir, const QString& text);

    // Asks the running upload or test to stop: it ends within a second with the red stop status. Safe from
    // inside any handler of the run; without a run it does nothing to the next one.
    void requestStop();

    // Hidden from a plain listing, and named so that an importer watching for the catalog's name passes it by.
    static QString temporaryName(const QString& name) { return u'.' + name + QStringLiteral(".part"); }
    // Where the previous copy waits while a server that will not rename onto an existing name gets the new one.
    static QString asideName(const QString& name) { return u'.' + name + QStringLiteral(".old"); }
    // The pause before retry number `retry` (from 1): 2 s, doubled for each further retry, at most 60 s.
    static int pauseSeconds(int retry) { return retry >= 6 ? 60 : std::min(60, 2 << (retry - 1)); }

private:
    // One file of a run across its attempts: what has been learnt of it on the server and of its local version.
    struct FileRun {
        CatalogEntry item;
        // The version of the local file the attempts send; a new version starts from its first byte.
        FileIdentity version;
        // This run's own bytes on the server: the name a store of this file was opened under (answered 1xx) and the
        // byte up to which the file was handed to it. Nothing else held on the server is ever continued.
        QString ownedName;
        qint64 ownedBytes = -1;
        // A temporary copy of an earlier run proven by hash to be this file's beginning: where it ends (0: none),
        // and the hash that proved it.
        std::optional<qint64> provenStart;
        QString provenAlgorithm;
        // The hash the stored copy was checked with; empty: the size alone, where it was confirmed.
        QString verifiedBy;
        // The server holds it unchanged already: nothing sent.
        bool skipped = false;
        // The local file's SHA-256, where the check made it.
        std::optional<QByteArray> sha256;
        // Over the attempts so far.
        int attempts = 0;
        qint64 bytesSent = 0;
        // Of the last failed attempt: the bytes counted for it (handed to the connection) and where its store began;
        // corrected to what the server kept once the next attempt learns it.
        qint64 faultCounted = 0;
        qint64 faultStart = -1;
        // Learnt before the first store: the permission bits of the copy the file replaces.
        bool probed = false;
        std::optional<int> oldMode;
        // The new copy stands under its own name, verified; what is left is tidying up.
        bool placed = false;
        qint64 placedSize = 0;
        // Of the attempt now running: where its store began, the bytes sent so far counted from the first byte of
        // the file, the size the server confirmed, and the notes for the log line.
        qint64 storeStart = 0;
        qint64 sent = 0;
        std::optional<qint64> confirmed;
        QString note;
        // For the log and the report: bytes of the attempts before the one now running, and since when the file and
        // the attempt now running are under way.
        qint64 earlierAttempts = 0;
        QElapsedTimer fileTime;
        QElapsedTimer attemptTime;
    };
    // How a stored copy was found to be the file.
    struct Verification {
        qint64 size = 0;
        QString note;
    };

    // One file of an upload with its retries, up to the last attempt's end.
    void uploadFile(FileRun& file, const StatusHandler& onStatus);
    // A failed attempt at the file: its bytes counted and its log line.
    void noteFault(FileRun& file, const std::exception& fault, int nextRetry);
    // The file done: the record of the delivery, its log line and report. Returns its bytes over every attempt and
    // the status line to show.
    std::pair<qint64, QString> finishFile(FileRun& file);
    // The run failed: the log lines of the file under way and of the run, the status and the detail.
    void reportRunFailure(const std::exception& e, FileRun* current, qint64 total, const QElapsedTimer& run,
        const StatusHandler& onStatus);
    // One attempt at the file: a store unless the server already holds it whole, the check, and the replacement.
    void attemptFile(FileRun& file, int retry);
    // Where the store under `target` starts: this run's own bytes there, a beginning proven by hash, or 0.
    qint64 startingByte(FileRun& file, const QString& target);
    // The size of an earlier run's temporary copy when its hash is that of the local file's beginning; else 0.
    qint64 provenStart(FileRun& file, const QString& target);
    // Remembers what the last store left of this run's own on the server.
    void noteOwnBytes(FileRun& file, const QString& target);
    // Stores the file under `target` from `from`, then checks what the server holds there.
    Verification storeAndVerify(FileRun& file, const QString& target, qint64 from);
    // Checks that the server holds exactly the file under `target`: its hash where the server offers one (and the
    // size as well where the hash does not state that it covered the whole file), the size otherwise. A failure
    // names the file by its own name.
    Verification verifyStored(FileRun& file, const QString& target, const std::optional<FtpHashAlgorithm>& algorithm,
        const std::optional<QByteArray>& digest);
    Verification verifySize(FileRun& file, const QString& target);
    // Puts the verified temporary copy in place under the file's own name; returns the notes for the log.
    QString replaceWithTemporary(FileRun& file, const Verification& stored);
    // For a server that will not rename onto an existing name: the previous copy aside, the new one in place, the
    // previous one deleted; put back when the new one does not take its place. Nothing when renaming is refused.
    std::optional<QString> replaceAside(FileRun& file, const Verification& stored);
    // The server renames nothing: the file under its own name, and the temporary copy goes once that is verified.
    QString storeDirectly(FileRun& file, const QString& temporary);
    // After a rename: the name must hold the verified size. Returns the facts read for it, if any.
    std::optional<FtpEntryFacts> requirePlaced(FileRun& file, qint64 size);
    // The permission bits of the replaced copy back on the new one, where they differ; a refusal is a note.
    QString restoreMode(FileRun& file, const std::optional<FtpEntryFacts>& facts);
    // Whether the server holds the file unchanged under its name (see setSkipUnchanged()).
    bool unchangedOnServer(FileRun& file, const FtpEntryFacts& facts);
    // Writes a verified delivery into the record.
    void recordDelivery(FileRun& file);
    RunFileReport fileReport(const FileRun& file, double seconds, const QString& text) const;
    // The strongest content hash both sides have; none when the server offers none or the check is off.
    std::optional<FtpHashAlgorithm> hashAlgorithm();
    // How long the server may take to hash `size` bytes.
    std::chrono::milliseconds hashWait(qint64 size) const;
    // Waits for the local digest with the client's handlers running (a stop ends the wait).
    void awaitDigest(const LocalDigest& digest);

    using Attempt = std::function<void(int retry)>;
    using FaultHandler = std::function<void(const std::exception& fault, int nextRetry)>;

    // Runs `attempt` (retry 0), and after each transient fault, as long as retries are left: closes the session,
    // tells `onFault`, pauses and runs it again. Any other fault, or the last, is thrown.
    void withRetries(const Attempt& attempt, const FaultHandler& onFault, const StatusHandler& onStatus);
    void pauseBeforeRetry(int retry, const StatusHandler& onStatus);
    // A session left open by an earlier run that failed is closed first; then log-in and change of directory.
    void logIn(const QString& remoteDir);
    // The same for an upload, noting the session's TLS version.
    void logInForUpload(const QString& remoteDir);
    // Hands the failure's detail, if it has one, to the detail handler.
    void reportDetail(const std::exception& error, const QString& text) const;
    UploadLog::Entry logEntry(
        const QString& remoteDir, const QString& fileName, qint64 bytes, qint64 elapsedMs, const QString& result) const;
    // The bytes of the current attempt for its log line: what the server confirmed where known.
    static qint64 attemptBytes(const FileRun& file);

    FtpClient& m_client;
    ItemHandler m_onItemStart;
    std::function<void(const RunFileReport&)> m_onItemDone;
    DeliveryRecord* m_delivered = nullptr;
    QString m_remoteDir; // of the run going on
    DetailHandler m_onFailureDetail;
    ProgressHandler m_onProgress;
    void writeLog(const UploadLog::Entry& entry);

    UploadLog m_log { QString() };
    std::function<void(const QString& path, const QString& reason)> m_onLogFailure;
    bool m_logFailureTold = false; // in this run
    // The file being sent, for the work handler; none between files.
    FileRun* m_file = nullptr;
    int m_retries = 0;
    double m_pauseScale = 1.0;
    bool m_stopRequested = false;
    bool m_lastRunStopped = false;
    QString m_lastTlsVersion;
    bool m_tempUpload = true;
    bool m_verifyHash = true;
};
