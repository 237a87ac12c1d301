#include "upload/UploadRun.h"

#include "BuildConfig.h"
#include "base/RunLock.h"
#include "ftp/FtpClient.h"
#include "settings/SettingsStore.h"
#include "upload/DeliveryRecord.h"
#include "upload/RunNotifier.h"
#include "upload/RunReportJson.h"
#include "upload/SummaryFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <memory>

UploadRun::Options UploadRun::load(const SettingsStore& store, const QString& settingsPath)
{
    Options options;
    options.tempUpload = store.loadTempUpload();
    options.verifyHash = store.loadVerifyHash();
    options.retries = store.loadRetries();
    options.skipUnchanged = store.loadSkipUnchanged();
    options.logPath = UploadLog::besideSettings(settingsPath);
    const QString summary = store.loadSummaryFile();
    if (!summary.isEmpty())
        options.summaryPath = SummaryFile::isStandardOutput(summary)
            ? summary
            : QFileInfo(settingsPath).absoluteDir().absoluteFilePath(summary);
    options.notifyUrl = store.loadNotifyUrl();
    options.notifyStartUrl = store.loadNotifyStartUrl();
    return options;
}

QString UploadRun::lockFailedText(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось открыть файл блокировки %1: %2.")
        .arg(QDir::toNativeSeparators(path), reason.endsWith(u'.') ? reason.chopped(1) : reason);
}

UploadRun::UploadRun(
    UploadEngine& engine, const FtpClient& client, QString settingsPath, Options options, Handlers handlers)
    : m_engine(engine)
    , m_client(client)
    , m_settingsPath(std::move(settingsPath))
    , m_options(std::move(options))
    , m_handlers(std::move(handlers))
{
}

UploadRun::~UploadRun() = default;

std::optional<RunOutcome> UploadRun::lock(const QString& remoteDir, const UploadEngine::StatusHandler& onStatus)
{
    if (m_lock)
        return std::nullopt;
    m_start = QDateTime::currentDateTime();
    // Held to the end of the run; a second run at the same time would store the same files over each other.
    const QString lockPath = RunLock::besideSettings(m_settingsPath);
    QString failure;
    m_lock = RunLock::tryAcquire(lockPath, &failure);
    if (m_lock)
        return std::nullopt;
    const bool busy = failure.isEmpty();
    onStatus(busy ? busyText() : lockFailedText(lockPath, failure), UploadStatus::Failure);
    const RunOutcome outcome = busy ? RunOutcome::Busy : RunOutcome::Failed;
    RunReport report;
    report.start = m_start;
    report.outcome = outcome;
    finish(std::move(report), remoteDir);
    return outcome;
}

RunOutcome UploadRun::upload(const QString& remoteDir, const UploadEngine::CountSource& count,
    const UploadEngine::ItemSource& item, const UploadEngine::StatusHandler& onStatus)
{
    if (const std::optional<RunOutcome> refused = lock(remoteDir, onStatus))
        return *refused;
    RunReport report;
    report.start = m_start;
    if (m_handlers.started)
        m_handlers.started();
    std::unique_ptr<RunNotifier> started;
    if (m_options.notifyStartUrl.isValid() && !m_options.notifyStartUrl.isEmpty()) {
        // Sent beside the run, never waited for while files go.
        started = std::make_unique<RunNotifier>(m_options.notifyStartUrl);
        started->startPing();
    }
    DeliveryRecord delivered;
    if (m_options.skipUnchanged) {
        if (const std::optional<QString> failure = delivered.load(DeliveryRecord::besideSettings(m_settingsPath)))
            note(*failure);
    }
    m_engine.setLogPath(m_options.logPath);
    m_engine.setTempUpload(m_options.tempUpload);
    m_engine.setRetries(m_options.retries);
    m_engine.setVerifyHash(m_options.verifyHash);
    m_engine.setSkipUnchanged(m_options.skipUnchanged ? &delivered : nullptr);
    m_engine.setOnItemDone([&report](const RunFileReport& file) { report.files.push_back(file); });
    const bool sent = m_engine.upload(remoteDir, count, item, onStatus);
    m_engine.setOnItemDone(nullptr);
    m_engine.setSkipUnchanged(nullptr);
    if (m_options.skipUnchanged) {
        if (const std::optional<QString> failure = delivered.save())
            note(*failure);
    }
    if (started) {
        if (const std::optional<QString> failure = started->finish(QDeadlineTimer(0))) {
            m_engine.writeLogNote(remoteDir, *failure);
            note(*failure);
        }
    }
    report.outcome = sent ? RunOutcome::Sent : m_engine.lastRunStopped() ? RunOutcome::Stopped : RunOutcome::Failed;
    report.tlsVersion = m_engine.lastTlsVersion();
    report.tls = !report.tlsVersion.isEmpty();
    finish(std::move(report), remoteDir);
    return sent ? RunOutcome::Sent : m_engine.lastRunStopped() ? RunOutcome::Stopped : RunOutcome::Failed;
}

void UploadRun::reportNothing(const QString& remoteDir, const QString& text)
{
    Q_UNUSED(text)
    RunReport report;
    report.start = QDateTime::currentDateTime();
    report.outcome = RunOutcome::Nothing;
    finish(std::move(report), remoteDir);
}

void UploadRun::note(const QString& text) const
{
    if (m_handlers.note)
        m_handlers.note(text);
}

void UploadRun::finish(RunReport report, const QString& remoteDir)
{
    report.end = QDateTime::currentDateTime();
    report.version = QStringLiteral(BUILD_APP_VERSION);
    report.exitStatus = m_handlers.exitStatus ? m_handlers.exitStatus(report.outcome) : 0;
    report.host = m_client.options().host;
    report.port = m_client.options().port;
    report.remoteDir = remoteDir;
    const QByteArray document = RunReportJson::bytes(report);
    if (!m_options.summaryPath.isEmpty()) {
        if (SummaryFile::isStandardOutput(m_options.summaryPath)) {
            if (m_handlers.standardOutput)
                m_handlers.standardOutput(document);
        } else if (const std::optional<QString> failure = SummaryFile::write(m_options.summaryPath, document)) {
            note(SummaryFile::notWrittenText(m_options.summaryPath, *failure));
        }
    }
    if (m_options.notifyUrl.isValid() && !m_options.notifyUrl.isEmpty()) {
        RunNotifier notifier(m_options.notifyUrl);
        notifier.start(document);
        const QDeadlineTimer deadline(RunNotifier::timeout);
        while (m_handlers.idle && !notifier.isFinished() && !deadline.hasExpired()) {
            m_handlers.idle();
            QThread::msleep(20);
        }
        if (const std::optional<QString> failure = notifier.finish(deadline)) {
            m_engine.writeLogNote(remoteDir, *failure);
            note(*failure);
        }
    }
}
