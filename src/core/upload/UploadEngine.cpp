#include "upload/UploadEngine.h"

#include "base/AppError.h"
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpReplyError.h"
#include "upload/FtpErrorText.h"
#include "upload/ServerAddress.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>

UploadEngine::UploadEngine(FtpClient& client)
    : m_client(client)
{
    FtpClientEvents events = m_client.events();
    events.work = [this](qint64 sent) {
        m_sent = sent;
        if (m_onProgress)
            m_onProgress(sent);
    };
    m_client.setEvents(std::move(events));
}

UploadEngine::~UploadEngine()
{
    FtpClientEvents events = m_client.events();
    events.work = nullptr;
    m_client.setEvents(std::move(events));
}

void UploadEngine::requestStop()
{
    // Kept here too: a stop that comes while the session is closed between attempts ends the pause that follows.
    m_stopRequested = true;
    m_client.requestAbort();
}

QString UploadEngine::verifyStored(const UploadItem& item, const QString& remoteName, qint64 sent)
{
    // The server's 226 says the transfer ended, not that the whole file is there: a full disk or a quota can cut
    // it short and still end well. One round trip tells.
    const std::optional<qint64> stored = m_client.size(remoteName);
    if (!stored)
        return QStringLiteral(" (размер на сервере не подтверждён)");
    if (*stored < sent)
        throw AppError(incompleteText(item.fileName, *stored, sent));
    if (*stored > sent)
        throw AppError(largerText(item.fileName, *stored, sent));
    return QString();
}

QString UploadEngine::storeAs(const UploadItem& item, const QString& remoteName, qint64 resumeFrom)
{
    m_storeStart = resumeFrom;
    m_sent = resumeFrom;
    // A copy that is already whole lost only the server's final reply: the size check tells.
    if (resumeFrom == 0 || resumeFrom < QFileInfo(item.fullName).size()) {
        m_sent = m_client.store(item.fullName, remoteName, resumeFrom);
        m_storeStart = m_client.lastStoreStart();
    }
    return verifyStored(item, remoteName, m_sent);
}

bool UploadEngine::replaceByDeleteAndRename(const QString& temporary, const QString& name)
{
    try {
        m_client.remove(name);
        m_client.rename(temporary, name);
        return true;
    } catch (const FtpReplyError&) {
        return false;
    }
}

QString UploadEngine::storeItem(const UploadItem& item, qint64 resumeFrom)
{
    if (!m_tempUpload)
        return storeAs(item, item.fileName, resumeFrom);
    // Most file systems take names of up to 255 bytes: a name near that has no room for the temporary one.
    if (temporaryName(item.fileName).toUtf8().size() > 255)
        return storeAs(item, item.fileName, resumeFrom)
            + QStringLiteral(" (имя слишком длинное для временного: файл записан сразу под своим именем)");
    // A failed or stopped transfer leaves only the temporary file behind; the next run overwrites it.
    const QString temporary = temporaryName(item.fileName);
    const QString note = storeAs(item, temporary, resumeFrom);
    try {
        m_client.rename(temporary, item.fileName);
        return note;
    } catch (const FtpReplyError& refused) {
        // Some servers refuse to rename onto an existing file (550, 553) but rename otherwise.
        const bool ontoExisting = refused.verb() == u"RNTO" && (refused.code() == 550 || refused.code() == 553);
        if (ontoExisting && replaceByDeleteAndRename(temporary, item.fileName))
            return note + QStringLiteral(" (замена не атомарная: прежний файл удалён перед переименованием)");
    }
    // A server that renames nothing gets the file under its own name, as before there was a temporary one. The
    // temporary copy goes first, so that it takes no room (a quota) from the second.
    try {
        m_client.remove(temporary);
    } catch (const FtpReplyError&) {
    }
    return storeAs(item, item.fileName)
        + QStringLiteral(" (сервер не переименовывает файлы: файл отправлен ещё раз под своим именем)");
}

void UploadEngine::openSession(const QString& remoteDir)
{
    if (m_client.connected())
        m_client.disconnect();
    m_client.connect();
    // Empty: the directory the log-in gives. A bare "CWD" is refused by some servers (vsftpd: 550).
    if (!remoteDir.isEmpty())
        m_client.changeDir(remoteDir);
}

namespace
{
// "host:port", with an IPv6 host in brackets so that its colons do not run into the port.
QString serverField(const QString& host, quint16 port)
{
    const QString shown = isIpv6Literal(host) ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}
} // namespace

void UploadEngine::withRetries(const Attempt& attempt, const FaultHandler& onFault, const StatusHandler& onStatus)
{
    for (int retry = 0;; ++retry) {
        try {
            attempt(retry);
            return;
        } catch (const std::exception& fault) {
            if (retry >= m_retries || !isTransientFailure(fault))
                throw;
            // Whatever the fault left of the session is out of step or gone; the next attempt starts afresh.
            m_client.disconnect();
            onFault(fault, retry + 1);
        }
        pauseBeforeRetry(retry + 1, onStatus);
    }
}

void UploadEngine::pauseBeforeRetry(int retry, const StatusHandler& onStatus)
{
    if (m_stopRequested)
        throw FtpAbortedError();
    const int seconds = pauseSeconds(retry);
    onStatus(retryText(seconds, retry, m_retries), UploadStatus::Progress);
    // Through the client, so that the window stays alive and a stop ends the pause at once.
    m_client.pause(std::chrono::milliseconds(qint64(seconds * 1000 * m_pauseScale)));
}

UploadEngine::LocalStamp UploadEngine::localStamp(const QString& path)
{
    const QFileInfo info(path);
    return { info.size(), info.lastModified() };
}

qint64 UploadEngine::resumeOffset(const UploadItem& item, const LocalStamp& first)
{
    const std::optional<qint64> held = m_client.size(m_tempUpload ? temporaryName(item.fileName) : item.fileName);
    if (!held || *held <= 0 || *held > first.size || localStamp(item.fullName) != first)
        return 0;
    return *held;
}

UploadLog::Entry UploadEngine::logEntry(
    const QString& remoteDir, const QString& fileName, qint64 bytes, qint64 elapsedMs, const QString& result) const
{
    return { serverField(m_client.options().host, m_client.options().port), m_client.options().user, remoteDir,
        fileName, bytes, double(elapsedMs) / 1000.0, result };
}

void UploadEngine::writeLog(const UploadLog::Entry& entry)
{
    const std::optional<QString> failure = m_log.append(entry);
    if (failure && !m_logFailureTold && m_onLogFailure) {
        m_logFailureTold = true;
        m_onLogFailure(m_log.path(), *failure);
    }
}

bool UploadEngine::upload(
    const QString& remoteDir, const CountSource& count, const ItemSource& item, const StatusHandler& onStatus)
{
    m_logFailureTold = false;
    m_stopRequested = false;
    QElapsedTimer run;
    run.start();
    QElapsedTimer transfer;
    std::optional<UploadItem> current;
    qint64 total = 0;
    // Bytes of the current file sent before the attempt now running.
    qint64 earlierAttempts = 0;
    try {
        withRetries([&](int) { openSession(remoteDir); }, [](const std::exception&, int) {}, onStatus);
        onStatus(connectedText(), UploadStatus::Progress);
        for (int position = 0; position < count(); ++position) {
            current = item(position);
            if (!current)
                continue;
            if (m_onItemStart)
                m_onItemStart(*current);
            onStatus(sendingText(current->fileName), UploadStatus::Progress);
            const LocalStamp first = localStamp(current->fullName);
            QString note;
            earlierAttempts = 0;
            withRetries(
                [&](int retry) {
                    m_storeStart = 0;
                    m_sent = 0;
                    transfer.start();
                    qint64 from = 0;
                    if (retry > 0) {
                        openSession(remoteDir);
                        from = resumeOffset(*current, first);
                    }
                    note = storeItem(*current, from);
                    if (m_storeStart > 0)
                        note += resumedNote(m_storeStart);
                },
                [&](const std::exception& fault, int nextRetry) {
                    const qint64 attemptBytes = std::max<qint64>(0, m_sent - m_storeStart);
                    earlierAttempts += attemptBytes;
                    writeLog(logEntry(remoteDir, current->fileName, attemptBytes, transfer.elapsed(),
                        translateFtpError(fault) + (m_storeStart > 0 ? resumedNote(m_storeStart) : QString())
                            + retryNote(nextRetry, m_retries)));
                },
                onStatus);
            const qint64 sent = m_sent - m_storeStart;
            total += earlierAttempts + sent;
            const QString done = sentText(current->fileName);
            writeLog(logEntry(remoteDir, current->fileName, sent, transfer.elapsed(), done + note));
            current.reset();
            onStatus(done, UploadStatus::Progress);
        }
        onStatus(allSentText(), UploadStatus::Progress);
        writeLog(logEntry(remoteDir, QString(), total, run.elapsed(), allSentText()));
        m_client.disconnect();
        return true;
    } catch (const std::exception& e) {
        // The session stays as the failure left it; the next run closes it before connecting.
        const QString text = translateFtpError(e);
        if (current) {
            const qint64 attemptBytes = std::max<qint64>(0, m_sent - m_storeStart);
            total += earlierAttempts + attemptBytes;
            writeLog(logEntry(remoteDir, current->fileName, attemptBytes, transfer.elapsed(), text));
        }
        writeLog(logEntry(remoteDir, QString(), total, run.elapsed(), text));
        onStatus(text, UploadStatus::Failure);
        reportDetail(e, text);
        return false;
    }
}

bool UploadEngine::testConnection(const QString& remoteDir, const StatusHandler& onStatus)
{
    try {
        openSession(remoteDir);
        m_client.disconnect();
        onStatus(testPassedText(), UploadStatus::Progress);
        return true;
    } catch (const std::exception& e) {
        const QString text = translateFtpError(e);
        onStatus(text, UploadStatus::Failure);
        reportDetail(e, text);
        return false;
    }
}

void UploadEngine::reportDetail(const std::exception& error, const QString& text) const
{
    const QString detail = ftpErrorDetail(error);
    if (m_onFailureDetail && !detail.isEmpty())
        m_onFailureDetail(text, detail);
}
