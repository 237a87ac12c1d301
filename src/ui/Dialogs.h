#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;
class ServerCertificate;

// Every modal box the program shows goes through here, so tests can answer it without a screen:
// when a hook is set it replaces the box.
class Dialogs
{
public:
    enum Answer { Yes = 6, No = 7, Cancel = 2 };

    // The error box: error icon, OK, the application title as caption, the full-stop rule applied.
    static void showError(QWidget* parent, const QString& message);
    // The error box as showError shows it, with the text already full-stopped.
    static std::unique_ptr<QMessageBox> errorBox(QWidget* parent, const QString& shownText);
    // "Настройки были изменены! Сохранить?" with Yes/No/Cancel; Esc or the close box give Cancel.
    static int askSaveChanges(QWidget* parent);
    // "Прервать выгрузку?" with Yes/No during a run; Esc or the close box give No.
    static int askAbortUpload(QWidget* parent);
    // The folder dialog; nullopt when the operator cancels.
    static std::optional<QString> chooseFolder(QWidget* parent, const QString& startFolder);
    // "Сертификат сервера": the certificate, led by the warning when another one was trusted before, and
    // "Доверять этому сертификату?" with Yes/No; Esc or the close box give No. True for Yes.
    static bool askTrustCertificate(QWidget* parent, const ServerCertificate& certificate, bool changed);
    // Hands a link to the desktop's default handler; the outcome is not reported.
    static void openUrl(const QString& url);

    static std::function<void(const QString& shownText)> errorHook;
    static std::function<int()> askSaveHook;
    // Gets the question's text, answers Yes or No.
    static std::function<int(const QString& shownText)> trustHook;
    static std::function<int()> askAbortHook;
    static std::function<std::optional<QString>(const QString& startFolder)> folderHook;
    static std::function<void(const QString& url)> urlHook;
};
