#pragma once

#include "upload/RunReport.h"
#include "upload/UploadEngine.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class FtpClient;
class RunLock;
class SettingsStore;

// One run of uploads as the window and the command line both start it, around the engine that sends the files:
// the options data.ini holds for it, one run at a time per settings file (the lock), and what the run tells of
// itself once it is over: the summary file, the notification and the record of deliveries.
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
    static Options load(const SettingsStore& store, const QString& settingsPath);

    // Another run over the same settings holds the lock.
    static QString busyText() { return QStringLiteral("Выгрузка уже выполняется."); }
    // The lock file cannot be created or opened; `reason` is the system's.
    static QString lockFailedText(const QString& path, const QString& reason);

    // What the front end sees of the run besides the engine's own handlers: notes for the operator that are not
    // the run's status (a summary not written, a notification not delivered), and the exit status an outcome gets.
    struct Handlers {
        std::function<void(const QString& text)> note;
        std::function<int(RunOutcome outcome)> exitStatus;
        // Where "--summary -" writes the document; nothing: the summary is not written to standard output.
        std::function<void(const QByteArray& document)> standardOutput;
        // Once the lock is held, before anything is sent.
        std::function<void()> started;
        // While the run waits for its notification at the end (10 s at most): a window processes its events here.
        std::function<void()> idle;
    };

    UploadRun(UploadEngine& engine, const FtpClient& client, QString settingsPath, Options options, Handlers handlers);
    ~UploadRun();

    // Takes the run's lock now, for a front end that has more to do before the run once it holds it; upload() takes it
    // otherwise. Busy or failed: the red text told through onStatus and the run reported; nothing when held.
    std::optional<RunOutcome> lock(const QString& remoteDir, const UploadEngine::StatusHandler& onStatus);
    // Sets the engine from the options, takes the lock (busy: the red busy text, and no connection), runs the upload
    // and reports it. The outcome Nothing is the caller's to report, through reportNothing().
    RunOutcome upload(const QString& remoteDir, const UploadEngine::CountSource& count,
        const UploadEngine::ItemSource& item, const UploadEngine::StatusHandler& onStatus);
    // A run that found nothing to send: its summary and notification.
    void reportNothing(const QString& remoteDir, const QString& text);

private:
    void finish(RunReport report, const QString& remoteDir);
    std::unique_ptr<RunLock> m_lock;
    QDateTime m_start;
    void note(const QString& text) const;

    UploadEngine& m_engine;
    const FtpClient& m_client;
    QString m_settingsPath;
    Options m_options;
    Handlers m_handlers;
};
