#include "ui/RunGuard.h"

#include "ui/Dialogs.h"
#include "upload/UploadRun.h"

#include <QScopedValueRollback>
#include <QWidget>

RunGuard::RunGuard(QWidget& window, UploadRun& run)
    : m_window(window)
    , m_run(run)
{
}

void RunGuard::hold(const std::function<void()>& upload)
{
    {
        const QScopedValueRollback running(m_running, true);
        upload();
    }
    closeIfAsked();
}

void RunGuard::askToStop()
{
    if (m_askingToStop)
        return;
    const QScopedValueRollback asking(m_askingToStop, true);
    if (Dialogs::askAbortUpload(&m_window) == Dialogs::Yes && m_running)
        m_run.requestStop();
}

bool RunGuard::allowClose(const std::function<bool()>& closeQuery)
{
    if (m_deferredClose == DeferredClose::Closing)
        return true;
    if (m_deferredClose == DeferredClose::AfterUpload) {
        // Already allowed; the window goes when the upload returns. Closing again asks again whether to stop it.
        askToStop();
        return false;
    }
    if (!closeQuery())
        return false;
    if (m_running) {
        // Closing now would pull the window from under the transfer: it goes when the run returns, which is at
        // once when the operator stops it, and after the last file otherwise.
        askToStop();
        m_deferredClose = DeferredClose::AfterUpload;
        return false;
    }
    return true;
}

void RunGuard::closeIfAsked()
{
    if (m_deferredClose != DeferredClose::AfterUpload)
        return;
    m_deferredClose = DeferredClose::Closing;
    m_window.close();
    m_deferredClose = DeferredClose::None;
}
