#include "upload/UploadEngine.h"

#include "ftp/FtpClient.h"
#include "ftp/SessionSetup.h"

UploadEngine::UploadEngine(FtpClient& client)
    : m_client(client)
{
}

void UploadEngine::report(const QString& text, UploadStatus status)
{
    if (m_onStatus)
        m_onStatus(text, status);
}

void UploadEngine::openSession(const QString& remoteDir)
{
    if (m_client.Connected())
        m_client.Disconnect();
    m_client.Connect();
    m_client.ChangeDir(remoteDir);
}

bool UploadEngine::upload(const QString& remoteDir, const CountSource& count, const ItemSource& item)
{
    try {
        openSession(remoteDir);
        report(connectedText(), UploadStatus::Progress);
        for (int position = 0; position < count(); ++position) {
            const std::optional<UploadItem> next = item(position);
            if (!next)
                continue;
            if (m_onItemStart)
                m_onItemStart(*next);
            report(sendingText(next->fileName), UploadStatus::Progress);
            m_client.Put(next->fullName, next->fileName);
            report(sentText(next->fileName), UploadStatus::Progress);
        }
        report(allSentText(), UploadStatus::Progress);
        m_client.Disconnect();
        return true;
    } catch (const std::exception& e) {
        // The session stays as the failure left it; the next run closes it before connecting.
        report(translateFtpError(e), UploadStatus::Failure);
        return false;
    }
}

bool UploadEngine::testConnection(const QString& remoteDir)
{
    try {
        openSession(remoteDir);
        m_client.Disconnect();
        report(testPassedText(), UploadStatus::Progress);
        return true;
    } catch (const std::exception& e) {
        report(translateFtpError(e), UploadStatus::Failure);
        return false;
    }
}
