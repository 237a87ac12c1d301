#pragma once

#include "catalog/CatalogScan.h"
#include "ftp/FtpClient.h"
#include "ftp/ServerCertificate.h"
#include "settings/SettingsStore.h"
#include "upload/RunReport.h"
#include "upload/SessionSettings.h"
#include "upload/UploadEngine.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class RunLock;

// A run of uploads, as the window and the command line both start it: the client and the engine that sends the files
// over it, set up from one settings file. It loads what data.ini says about a run (the address, TLS, the temporary
// name, retries, the hash check, the log), gives the client its handlers once, holds one run at a time per settings
// file (the lock), stores a certificate the operator trusts, and tells what a run did once it is over: the summary
// file, the notification and the record of deliveries. The window keeps one for its life; the command line makes one
// for its run.
class UploadRun
{
public:
    // What data.ini says about a run, beside the connection settings; the command line may add to it.
    struct Options {
        bool tempUpload = true;
        bool verifyHash = true;
        int retries = 0;
        // SkipUnchanged=1 or --skip-unchanged.
        bool skipUnchanged = false;
        QString logPath;
        // SummaryFile= (relative to the settings file's folder) or --summary; "-": standard output. Empty: none.
        QString summaryPath;
        QUrl notifyUrl;
        QUrl notifyStartUrl;
    };

    // Everything a front end sees of a run, and what it gives it. Any handler may be empty.
    struct Handlers {
        // The status texts of an upload and of a connection test: green steps, the red failure that ends it.
        UploadEngine::StatusHandler uploadStatus;
        UploadEngine::StatusHandler testStatus;
        // After the failure that ends a run, when the library's words explain it further.
        UploadEngine::DetailHandler failureDetail;
        // Before the store of each entry, and the bytes of it sent so far.
        UploadEngine::ItemHandler itemStart;
        UploadEngine::ProgressHandler progress;
        // Once a run, the first time the transfer log cannot be written.
        std::function<void(const QString& path, const QString& reason)> logFailure;
        // At every wait of the client, at least every 50 ms: a window processes its events here.
        std::function<void()> waiting;
        // Asked at every wait, after `waiting`; true stops the run through requestStop(), as Esc does. For a stop
        // that comes from outside the run's handlers, such as a signal.
        std::function<bool()> stopWanted;
        // The question about a certificate nothing vouches for; true trusts it for this session and stores its
        // fingerprint in data.ini. Without a handler it is refused.
        std::function<bool(const ServerCertificate& certificate, bool changed)> certificateQuestion;
        // Notes for the operator that are not a run's status: a summary not written, a notification not delivered,
        // a fingerprint not stored.
        std::function<void(const QString& text)> note;
        // The exit status an outcome gets, for the summary.
        std::function<int(RunOutcome outcome)> exitStatus;
        // Where "--summary -" writes the document; nothing: the summary is not written to standard output.
        std::function<void(const QByteArray& document)> standardOutput;
        // Once the lock is held, before anything is sent.
        std::function<void()> started;
        // While the run waits for its notification at the end (10 s at most): a window processes its events here.
        std::function<void()> notificationWait;
    };

    // What the command line adds to data.ini's options.
    struct Overrides {
        std::optional<QString> summaryPath;
        bool skipUnchanged = false;
    };

    UploadRun(SettingsStore store, Handlers handlers);
    ~UploadRun();
    UploadRun(const UploadRun&) = delete;
    UploadRun& operator=(const UploadRun&) = delete;

    FtpClient& client() { return m_client; }
    const SettingsStore& store() const { return m_store; }
    void setOverrides(Overrides overrides) { m_overrides = std::move(overrides); }
    // Data.ini's options for a run as they stand now, with the overrides.
    Options options() const;

    // The files of the local folder that the filter names.
    static CatalogScanResult scan(const QString& folder, const QString& filter)
    {
        return CatalogScan::scan(folder, filter);
    }

    // Sets the client from the fields with data.ini's TLS keys. A port text that is no number throws ConvertError,
    // leaves the client with the new host and gives back a lock taken for the run, which cannot go on.
    void configure(const Settings& fields, SessionPurpose purpose, bool encryptionExpected = false);

    // Takes the run's lock now, for a front end that has more to do before the run once it holds it; upload() takes it
    // otherwise. Busy or failed: the red text told through uploadStatus and the run reported; nothing when held.
    std::optional<RunOutcome> lock(const QString& remoteDir);
    // Takes the lock (busy: the red busy text, and no connection), runs the upload with data.ini's options and
    // reports it; the lock is given back at the end.
    RunOutcome upload(
        const QString& remoteDir, const UploadEngine::CountSource& count, const UploadEngine::ItemSource& item);
    // A run that found nothing to send: its summary and notification.
    void reportNothing(const QString& remoteDir);
    // Connects, changes to the remote directory and disconnects; no lock, no report. Sent or Failed.
    RunOutcome testConnection(const QString& remoteDir);

    // Asks the running upload or test to stop: it ends within a second with the red stopped text. Safe from inside any
    // handler; without a run it does nothing to the next one.
    void requestStop();

private:
    void clientWaits();
    bool trustCertificate(const ServerCertificate& certificate, bool changed);
    void finish(RunReport report, const QString& remoteDir);
    void note(const QString& text) const;

    SettingsStore m_store;
    Handlers m_handlers;
    Overrides m_overrides;
    FtpClient m_client;
    // Declared after the client: it holds the client's work events.
    UploadEngine m_engine { m_client };
    // Whether the client's address came from the last configure(); a summary names no server otherwise.
    bool m_serverKnown = false;
    std::unique_ptr<RunLock> m_lock;
    QDateTime m_start;
    // Read from data.ini when the run takes its lock, and kept for its report.
    Options m_runOptions;
};
