/*
 * Carries one upload run from its lock to its report. configure() sets the client's address,
 * lock() takes the run lock and fixes the options and start time, upload() lets the engine send
 * the files while a report collects what became of each, and finish() writes that report to the
 * summary and the notification. A run refused by the lock and a run with nothing to send end in
 * finish() as well; a connection test does not. Waits of the client come back through
 * clientWaits(), which is how a stop asked for outside reaches a running transfer.
 */
#include "upload/UploadRun.h"

#include "BuildConfig.h"
#include "base/ConvertError.h"
#include "base/RunLock.h"
#include "upload/ClientSetup.h"
#include "upload/DeliveryRecord.h"
#include "upload/RunNotifier.h"
#include "upload/RunReportJson.h"
#include "upload/RunTexts.h"
#include "upload/SummaryFile.h"
#include "upload/TrustedCertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <memory>

UploadRun::UploadRun(SettingsStore store, Handlers handlers)
    : m_store(std::move(store))
    , m_handlers(std::move(handlers))
{
    // Both handlers keep a pointer to this object, one reason it must not be copied or moved.
    SessionEvents events;
    events.idle = [this] { clientWaits(); };
    events.certificateQuestion
        = [this](const ServerCertificate& certificate, bool changed) { return trustCertificate(certificate, changed); };
    ClientSetup::connectEvents(m_client, std::move(events));
    // These four are set once for the life of the object. The item-done handler is set in upload()
    // instead, because it refers to the report of a single run.
    m_engine.setOnItemStart(m_handlers.itemStart);
    m_engine.setOnProgress(m_handlers.progress);
    m_engine.setOnFailureDetail(m_handlers.failureDetail);
    m_engine.setOnLogFailure(m_handlers.logFailure);
}

// Defined here, where RunLock is a complete type: the header only declares it, and the unique_ptr
// member needs the full type to delete it.
UploadRun::~UploadRun() = default;

UploadRun::Options UploadRun::options() const
{
    const QString& settingsPath = m_store.path();
    Options options;
    options.tempUpload = m_store.loadTempUpload();
    options.verifyHash = m_store.loadVerifyHash();
    options.retries = m_store.loadRetries();
    // The override can only switch skipping on; it cannot cancel what data.ini asks for.
    options.skipUnchanged = m_store.loadSkipUnchanged() || m_overrides.skipUnchanged;
    options.logPath = UploadLog::besideSettings(settingsPath);
    // With settings in /a/data.ini, "out.json" becomes /a/out.json, an absolute path stays as it
    // is, and the standard output mark is kept unresolved.
    const QString summary = m_store.loadSummaryFile();
    if (!summary.isEmpty())
        options.summaryPath = SummaryFile::isStandardOutput(summary)
            ? summary
            : QFileInfo(settingsPath).absoluteDir().absoluteFilePath(summary);
    // Replaces the stored path as given, without resolving it against the settings folder. An
    // override holding an empty text therefore turns the summary off.
    if (m_overrides.summaryPath)
        options.summaryPath = *m_overrides.summaryPath;
    options.notifyUrl = m_store.loadNotifyUrl();
    options.notifyStartUrl = m_store.loadNotifyStartUrl();
    return options;
}

void UploadRun::configure(const Settings& fields, SessionPurpose purpose, bool encryptionExpected)
{
    try {
        ClientSetup::configure(m_client, { fields, m_store.loadTls(), purpose, encryptionExpected });
    } catch (const ConvertError&) {
        // Makes finish() leave the client's address out of later reports until a configure()
        // succeeds.
        m_serverKnown = false;
        m_lock.reset();
        throw;
    }
    m_serverKnown = true;
}

void UploadRun::clientWaits()
{
    if (m_handlers.waiting)
        m_handlers.waiting();
    if (m_handlers.stopWanted && m_handlers.stopWanted())
        requestStop();
}

void UploadRun::requestStop()
{
    m_engine.requestStop();
}

bool UploadRun::trustCertificate(const ServerCertificate& certificate, bool changed)
{
    if (!m_handlers.certificateQuestion || !m_handlers.certificateQuestion(certificate, changed))
        return false;
    // Trusted for this run all the same when it cannot be stored; the next run asks again.
    if (const std::optional<QString> failure = storeTrustedCertificate(m_store, certificate))
        note(RunTexts::certificateNotStoredText(*failure));
    return true;
}

std::optional<RunOutcome> UploadRun::lock(const QString& remoteDir)
{
    // Already held: the start time and options of the first call stay in force, so upload() can
    // follow an earlier lock() without changing them.
    if (m_lock)
        return std::nullopt;
    // Set before the attempt, because finish() needs the start time and the summary and
    // notification settings for a refused run too.
    m_start = QDateTime::currentDateTime();
    m_runOptions = options();
    // Held to the end of the run; a second run at the same time would store the same files over each other.
    const QString lockPath = RunLock::besideSettings(m_store.path());
    QString failure;
    m_lock = RunLock::tryAcquire(lockPath, &failure);
    if (m_lock)
        return std::nullopt;
    // No lock and no failure text means another run holds it; a text means the lock itself could
    // not be taken.
    const bool busy = failure.isEmpty();
    if (m_handlers.uploadStatus)
        m_handlers.uploadStatus(
            busy ? RunTexts::busyText() : RunTexts::lockFailedText(lockPath, failure), UploadStatus::Failure);
    const RunOutcome outcome = busy ? RunOutcome::Busy : RunOutcome::Failed;
    RunReport report;
    report.start = m_start;
    report.outcome = outcome;
    finish(std::move(report), remoteDir);
    return outcome;
}

RunOutcome UploadRun::upload(
    const QString& remoteDir, const UploadEngine::CountSource& count, const UploadEngine::ItemSource& item)
{
    if (const std::optional<RunOutcome> refused = lock(remoteDir))
        return *refused;
    // Given back however the run ends.
    const std::unique_ptr<RunLock> held = std::move(m_lock);
    // The options read by lock(), not a fresh load: settings saved since then wait for the next
    // run. That run reads them again, because the move above left m_lock empty.
    const Options& options = m_runOptions;
    RunReport report;
    report.start = m_start;
    if (m_handlers.started)
        m_handlers.started();
    std::unique_ptr<RunNotifier> started;
    if (options.notifyStartUrl.isValid() && !options.notifyStartUrl.isEmpty()) {
        // Sent beside the run, never waited for while files go.
        started = std::make_unique<RunNotifier>(options.notifyStartUrl);
        started->startPing();
    }
    // A record that fails to load is only noted, and the run goes on.
    DeliveryRecord delivered;
    if (options.skipUnchanged) {
        if (const std::optional<QString> failure = delivered.load(DeliveryRecord::besideSettings(m_store.path())))
            note(*failure);
    }
    m_engine.setLogPath(options.logPath);
    m_engine.setTempUpload(options.tempUpload);
    m_engine.setRetries(options.retries);
    m_engine.setVerifyHash(options.verifyHash);
    // The engine gets a pointer to a local object, so it is cleared after the upload. Null turns
    // the skipping off.
    m_engine.setSkipUnchanged(options.skipUnchanged ? &delivered : nullptr);
    m_engine.setOnItemDone([&report](const RunFileReport& file) { report.files.push_back(file); });
    const UploadEngine::StatusHandler status = [this](const QString& text, UploadStatus kind) {
        if (m_handlers.uploadStatus)
            m_handlers.uploadStatus(text, kind);
    };
    const bool sent = m_engine.upload(remoteDir, count, item, status);
    // The handler refers to the local report, so it must be gone before the report is moved into
    // finish().
    m_engine.setOnItemDone(nullptr);
    m_engine.setSkipUnchanged(nullptr);
    // Saved whether or not the upload succeeded, so a failed or stopped run also updates the file.
    if (options.skipUnchanged) {
        if (const std::optional<QString> failure = delivered.save())
            note(*failure);
    }
    // The deadline of 0 has already expired: the ping had the length of the run to get through and
    // is given no extra time.
    if (started) {
        if (const std::optional<QString> failure = started->finish(QDeadlineTimer(0))) {
            m_engine.writeLogNote(remoteDir, *failure);
            note(*failure);
        }
    }
    // The stop flag counts only when the upload did not succeed; a run that sent everything is
    // Sent even if a stop was asked for late.
    const RunOutcome outcome = sent ? RunOutcome::Sent
        : m_engine.lastRunStopped() ? RunOutcome::Stopped
                                    : RunOutcome::Failed;
    report.outcome = outcome;
    report.tlsVersion = m_engine.lastTlsVersion();
    report.tls = !report.tlsVersion.isEmpty();
    finish(std::move(report), remoteDir);
    return outcome;
}

void UploadRun::reportNothing(const QString& remoteDir)
{
    // No lock() comes before this, so the options finish() reads must be loaded here.
    m_runOptions = options();
    RunReport report;
    report.start = QDateTime::currentDateTime();
    report.outcome = RunOutcome::Nothing;
    finish(std::move(report), remoteDir);
}

RunOutcome UploadRun::testConnection(const QString& remoteDir)
{
    const bool passed = m_engine.testConnection(remoteDir, [this](const QString& text, UploadStatus kind) {
        if (m_handlers.testStatus)
            m_handlers.testStatus(text, kind);
    });
    return passed ? RunOutcome::Sent : RunOutcome::Failed;
}

void UploadRun::note(const QString& text) const
{
    if (m_handlers.note)
        m_handlers.note(text);
}

void UploadRun::finish(RunReport report, const QString& remoteDir)
{
    const Options& options = m_runOptions;
    report.end = QDateTime::currentDateTime();
    report.version = QStringLiteral(BUILD_APP_VERSION);
    // Without a handler the summary shows 0, whatever the outcome.
    report.exitStatus = m_handlers.exitStatus ? m_handlers.exitStatus(report.outcome) : 0;
    // Default options supply the host and port when no configure() has succeeded, so the report
    // does not name an address left over from a failed one.
    const FtpClientOptions unknown;
    report.host = m_serverKnown ? m_client.options().host : unknown.host;
    report.port = m_serverKnown ? m_client.options().port : unknown.port;
    report.remoteDir = remoteDir;
    // Built once all the fields are filled in, since the summary and the notification carry the
    // same bytes.
    const QByteArray document = RunReportJson::bytes(report);
    if (!options.summaryPath.isEmpty()) {
        if (SummaryFile::isStandardOutput(options.summaryPath)) {
            if (m_handlers.standardOutput)
                m_handlers.standardOutput(document);
        } else if (const std::optional<QString> failure = SummaryFile::write(options.summaryPath, document)) {
            note(*failure);
        }
    }
    if (options.notifyUrl.isValid() && !options.notifyUrl.isEmpty()) {
        RunNotifier notifier(options.notifyUrl);
        notifier.start(document);
        // One deadline covers both the loop and finish(), so time spent polling is not granted
        // twice.
        const QDeadlineTimer deadline(RunNotifier::timeout);
        // Without a notificationWait handler the loop is skipped and finish() does the whole wait.
        // With one, the handler runs about every 20 ms until the notifier is done or time is up.
        while (m_handlers.notificationWait && !notifier.isFinished() && !deadline.hasExpired()) {
            m_handlers.notificationWait();
            QThread::msleep(20);
        }
        // Told to the operator and written to the transfer log as well; the outcome of the run
        // does not change.
        if (const std::optional<QString> failure = notifier.finish(deadline)) {
            m_engine.writeLogNote(remoteDir, *failure);
            note(*failure);
        }
    }
}
