#include "upload/UploadEngine.h"

#include "base/AppError.h"
#include "ftp/FtpClient.h"
#include "upload/FtpErrorText.h"

#include <QElapsedTimer>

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
    m_client.requestAbort();
}

QString UploadEngine::verifyStored(const UploadItem& item, qint64 sent)
{
    // The server's 226 says the transfer ended, not that the whole file is there: a full disk or a quota can cut
    // it short and still end well. One round trip tells.
    const std::optional<qint64> stored = m_client.size(item.fileName);
    if (!stored)
        return QStringLiteral(" (размер на сервере не подтверждён)");
    if (*stored != sent)
        throw AppError(incompleteText(item.fileName, *stored, sent));
    return QString();
}

void UploadEngine::openSession(const QString& remoteDir)
{
    if (m_client.connected())
        m_client.disconnect();
    m_client.connect();
    m_client.changeDir(remoteDir);
}

UploadLog::Entry UploadEngine::logEntry(
    const QString& remoteDir, const QString& fileName, qint64 bytes, qint64 elapsedMs, const QString& result) const
{
    return { m_client.options().host + u':' + QString::number(m_client.options().port), m_client.options().user,
        remoteDir, fileName, bytes, double(elapsedMs) / 1000.0, result };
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
    QElapsedTimer run;
    run.start();
    QElapsedTimer transfer;
    std::optional<UploadItem> current;
    qint64 total = 0;
    try {
        openSession(remoteDir);
        onStatus(connectedText(), UploadStatus::Progress);
        for (int position = 0; position < count(); ++position) {
            current = item(position);
            if (!current)
                continue;
            if (m_onItemStart)
                m_onItemStart(*current);
            onStatus(sendingText(current->fileName), UploadStatus::Progress);
            m_sent = 0;
            transfer.start();
            const qint64 sent = m_client.store(current->fullName, current->fileName);
            m_sent = sent;
            const QString note = verifyStored(*current, sent);
            total += sent;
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
            total += m_sent;
            writeLog(logEntry(remoteDir, current->fileName, m_sent, transfer.elapsed(), text));
        }
        writeLog(logEntry(remoteDir, QString(), total, run.elapsed(), text));
        onStatus(text, UploadStatus::Failure);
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
        onStatus(translateFtpError(e), UploadStatus::Failure);
        return false;
    }
}
