#include "upload/UploadEngine.h"

#include "base/AppError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpReplyError.h"
#include "upload/FtpErrorText.h"
#include "upload/ServerAddress.h"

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

QString UploadEngine::storeAs(const UploadItem& item, const QString& remoteName)
{
    m_sent = 0;
    m_sent = m_client.store(item.fullName, remoteName);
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

QString UploadEngine::storeItem(const UploadItem& item)
{
    if (!m_tempUpload)
        return storeAs(item, item.fileName);
    // Most file systems take names of up to 255 bytes: a name near that has no room for the temporary one.
    if (temporaryName(item.fileName).toUtf8().size() > 255)
        return storeAs(item, item.fileName)
            + QStringLiteral(" (имя слишком длинное для временного: файл записан сразу под своим именем)");
    // A failed or stopped transfer leaves only the temporary file behind; the next run overwrites it.
    const QString temporary = temporaryName(item.fileName);
    const QString note = storeAs(item, temporary);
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
            transfer.start();
            const QString note = storeItem(*current);
            const qint64 sent = m_sent;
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
