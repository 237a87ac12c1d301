#pragma once

#include <functional>

class QWidget;
class UploadRun;

// An upload's hold on its window. The upload runs inside a click and lets the window process its events meanwhile,
// so Esc and the close box arrive while it sends: they ask whether to stop it, and a close allowed meanwhile waits
// until the upload has returned, since the stack below still belongs to it.
class RunGuard
{
public:
    RunGuard(QWidget& window, UploadRun& run);

    // Whether an upload is running now.
    bool running() const { return m_running; }
    // Runs the upload with the guard held, then carries out a close that was allowed during it.
    void hold(const std::function<void()>& upload);
    // "Прервать выгрузку?"; Yes stops the running upload. One question at a time: a second Esc or close while it is
    // open changes nothing.
    void askToStop();
    // The window's answer to a close: true to close now. `closeQuery` is the window's own question (unsaved
    // settings); it is not asked again while a close already waits for the upload.
    bool allowClose(const std::function<bool()>& closeQuery);

private:
    void closeIfAsked();

    QWidget& m_window;
    UploadRun& m_run;
    bool m_running = false;
    enum class DeferredClose { None, AfterUpload, Closing };
    DeferredClose m_deferredClose = DeferredClose::None;
    bool m_askingToStop = false;
};
