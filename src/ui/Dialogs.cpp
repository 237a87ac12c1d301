/*
 * Shows the program's error box, questions, folder chooser and links. Where a hook is set, the
 * function hands it the request and returns without opening a window, so the hook's answer takes
 * the place of the operator's. The hooks are static and shared by the whole program, and one stays
 * in force until it is replaced or emptied. The questions block in exec() until they are answered.
 */
#include "ui/Dialogs.h"

#include "BuildConfig.h"
#include "base/ErrorBoxText.h"
#include "upload/CertificateDescription.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

std::function<void(const QString&)> Dialogs::errorHook;
std::function<int()> Dialogs::askSaveHook;
std::function<int(const QString&)> Dialogs::trustHook;
std::function<int()> Dialogs::askAbortHook;
std::function<std::optional<QString>(const QString&)> Dialogs::folderHook;
std::function<void(const QString&)> Dialogs::urlHook;

void Dialogs::showError(QWidget* parent, const QString& message)
{
    // Converted before the hook is tried, so a hook receives the same text the box would show.
    const QString text = errorBoxText(message);
    if (errorHook) {
        errorHook(text);
        return;
    }
    // The temporary pointer lives to the end of this statement, so the box is destroyed once
    // exec() returns.
    errorBox(parent, text)->exec();
}

std::unique_ptr<QMessageBox> Dialogs::errorBox(QWidget* parent, const QString& shownText)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Critical, QStringLiteral(BUILD_APP_TITLE), shownText, QMessageBox::Ok, parent);
    // The message may quote a server or a file name; markup in it (an image tag) must stay text.
    box->setTextFormat(Qt::PlainText);
    // The box is not shown yet. The caller owns it even when it has a parent, and must destroy it
    // before that parent goes.
    return box;
}

int Dialogs::askSaveChanges(QWidget* parent)
{
    if (askSaveHook)
        return askSaveHook();
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Сохранить"),
        QStringLiteral("Настройки были изменены! Сохранить?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Esc or closing the window counts as Cancel, not as No.
    box.setEscapeButton(QMessageBox::Cancel);
    // Translates Qt's button codes into this class's own answers; anything but Yes or No becomes
    // Cancel.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        return Cancel;
    }
}

bool Dialogs::askTrustCertificate(QWidget* parent, const ServerCertificate& certificate, bool changed)
{
    const QString text = certificateTrustQuestion(certificate, changed);
    if (trustHook)
        return trustHook(text) == Yes;
    // A changed certificate gets the warning icon, any other the question icon.
    QMessageBox box(changed ? QMessageBox::Warning : QMessageBox::Question, QStringLiteral("Сертификат сервера"), text,
        QMessageBox::Yes | QMessageBox::No, parent);
    // The names come from the server: markup in them must stay text.
    box.setTextFormat(Qt::PlainText);
    // Trust is never given by a stray Enter.
    box.setDefaultButton(QMessageBox::No);
    // Closing the question also refuses the certificate.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int Dialogs::askAbortUpload(QWidget* parent)
{
    if (askAbortHook)
        return askAbortHook();
    QMessageBox box(QMessageBox::Question, QStringLiteral(BUILD_APP_TITLE), QStringLiteral("Прервать выгрузку?"),
        QMessageBox::Yes | QMessageBox::No, parent);
    // Stopping throws away the file being sent: only a deliberate answer does it.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // The box yields only Yes or No, with Esc counted as No; a hook's number is passed on
    // unchecked.
    return box.exec() == QMessageBox::Yes ? Yes : No;
}

std::optional<QString> Dialogs::chooseFolder(QWidget* parent, const QString& startFolder)
{
    if (folderHook)
        return folderHook(startFolder);
    // The toolkit's own dialog, so that the parts for making a folder or typing a path can be taken away.
    QFileDialog dialog(parent, QStringLiteral("Укажите путь к папке"));
    dialog.setFileMode(QFileDialog::Directory);
    // The lookup of parts by name below works only on Qt's own widgets, hence no native dialog.
    // ReadOnly also keeps the dialog from creating or renaming folders.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    // These are object names inside Qt's dialog. One that is not found is skipped, and that part
    // stays visible.
    for (const char* name : { "newFolderButton", "fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo" }) {
        if (auto* part = dialog.findChild<QWidget*>(QString::fromLatin1(name)))
            part->hide();
    }
    // An empty or vanished start folder is ignored, and the dialog opens where it would by
    // default.
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        dialog.setDirectory(startFolder);
    // The check for an empty selection protects constFirst() below, which needs at least one
    // entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // On Windows C:/data/photos becomes C:\data\photos; elsewhere the path is unchanged. A folder
    // from the hook is returned without this step.
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void Dialogs::openUrl(const QString& url)
{
    if (urlHook) {
        urlHook(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}
