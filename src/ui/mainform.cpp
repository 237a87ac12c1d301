// The main window's constructor, its handlers and its runs: the upload of the ticked entries, the connection test
// and the folder scan that fills the list. The building of the pages is in mainform_pages.cpp, the keyboard and
// focus in mainform_focus.cpp, the Setup fields and data.ini in mainform_settings.cpp.
#include "ui/mainform.h"

#include "catalog/CatalogScan.h"
#include "ui/CatalogApplication.h"
#include "ui/Dialogs.h"
#include "ui/about.h"
#include "upload/RunTexts.h"
#include "upload/UploadProgress.h"
#include "upload/UploadRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>

TForm1* Form1 = nullptr;
std::function<void()> TForm1::loadSettingsHookForTests;

namespace
{

// An upload-list entry together with the record it owns; the record goes when the entry is removed.
class CatalogItem : public QListWidgetItem
{
public:
    static constexpr int ItemType = QListWidgetItem::UserType + 1;

    CatalogItem(const QString& caption, TForm1::fileinf record)
        : QListWidgetItem(caption, nullptr, ItemType)
        , m_record(std::move(record))
    {
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        setCheckState(Qt::Unchecked);
    }
    const TForm1::fileinf& record() const { return m_record; }

private:
    const TForm1::fileinf m_record;
};

// The run's report carries the exit status the command line would give (Esc counts as an interrupt from the keyboard
// would there).
int windowExitStatus(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Sent:
        return 0;
    case RunOutcome::Busy:
        return 75;
    case RunOutcome::Stopped:
        return 130;
    default:
        return 1;
    }
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    buildWindow();
    buildPages();
    chainTabOrder();
    bindButtons();
    m_sinceEvents.start();
    // The window sees every typed character before the control that has the focus, and the password field's
    // focus changes: the application's filter already passes every event of every control.
    qApp->installEventFilter(this);
    // A failure while the window is being prepared is shown, and the window still opens.
    try {
        FormCreate();
    } catch (...) {
        CatalogApplication::showCurrentException();
    }
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
}

void TForm1::bindButtons()
{
    // A failing handler is reported right here: an exception must not unwind through the toolkit's own frames,
    // which do not expect one and would leak what they hold.
    const auto bind = [this](QToolButton* button, void (TForm1::*handler)()) {
        connect(button, &QToolButton::clicked, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (...) {
                CatalogApplication::showCurrentException();
            }
        });
    };
    bind(SpeedButton2, &TForm1::BitBtn1Click);
    bind(SpeedButton4, &TForm1::SpeedButton2Click);
    bind(SpeedButton9, &TForm1::SpeedButton9Click);
    bind(SpeedButton10, &TForm1::SpeedButton7Click);
    bind(SpeedButton5, &TForm1::BitBtn3Click);
    bind(SpeedButton6, &TForm1::BitBtn4Click);
    bind(SpeedButton8, &TForm1::SpeedButton9Click);
    bind(SpeedButton7, &TForm1::SpeedButton7Click);
    bind(SpeedButton3, &TForm1::SpeedButton3Click);
    bind(SpeedButton1, &TForm1::SpeedButton1Click);
}

UploadRun::Handlers TForm1::runHandlers()
{
    UploadRun::Handlers handlers;
    handlers.uploadStatus = [this](const QString& text, UploadStatus status) { showRunStatus(text, status); };
    handlers.testStatus
        = [this](const QString& text, UploadStatus status) { showStatus(StaticText1, statusColour(status), text); };
    // The status line keeps the short text; the box adds what the operator or the administrator can act on.
    handlers.failureDetail
        = [this](const QString& text, const QString& detail) { Dialogs::showError(this, text + u'\n' + detail); };
    handlers.itemStart = [this](const CatalogEntry& item) { WorkSize = item.fileSize; };
    handlers.progress = [this](qint64 count) { IdFTP1Work(count); };
    // Every wait of the client lets the window work: repaint, answer Esc and the close box.
    handlers.waiting = [this] {
        QApplication::processEvents();
        m_sinceEvents.restart();
    };
    handlers.certificateQuestion
        = [this](const ServerCertificate& certificate, bool changed) { return trustCertificate(certificate, changed); };
    handlers.exitStatus = windowExitStatus;
    // The window keeps working while the run waits for its notification.
    handlers.notificationWait = [] { QApplication::processEvents(); };
    return handlers;
}

// The window's preparation once it is built: placed, on the General page, its settings loaded and the list filled.
void TForm1::FormCreate()
{
    placeWindow();
    PageControl1->setCurrentWidget(TabSheet1);
    Label5->clear();
    WorkSize = 1;
    LoadSettings();
    SpeedButton4Click();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->setAccepted(m_runGuard.allowClose([this] { return closeQueryAllows(); }));
}

bool TForm1::closeQueryAllows()
{
    bool canClose = true;
    try {
        FormCloseQuery(canClose);
    } catch (...) {
        // A failed save during the question keeps the window open; the error box shows why.
        CatalogApplication::showCurrentException();
        return false;
    }
    return canClose;
}

// Before closing: edits on the Setup page are saved, dropped, or keep the window open.
void TForm1::FormCloseQuery(bool& CanClose)
{
    if (PageControl1->currentWidget() == TabSheet2 && SettingsChanged() && !settleUnsavedEdits())
        CanClose = false;
}

// "Закрыть" on either page.
void TForm1::SpeedButton7Click()
{
    close();
}

// Closes the window; no control is bound to it.
void TForm1::BitBtn2Click()
{
    close();
}

// "О прогр...": the about box, at the window's place.
void TForm1::SpeedButton9Click()
{
    if (!Form4)
        return;
    Form4->move(pos());
    Form4->exec();
}

// "Выгрузить": sends the ticked entries of the list.
void TForm1::BitBtn1Click()
{
    // A click that arrives while an upload is sending (the upload lets the window process its events) would
    // otherwise share the one client with it.
    if (m_runGuard.running())
        return;
    // One run at a time per settings folder, a scheduled command-line run included; held until the run ends.
    if (m_run.lock(DirFtp->text()))
        return;
    ProgressBar1->setValue(0);
    // Outside the guard: a port text that is no number goes to the error box, not to the status line.
    m_run.configure(setupFields(), SessionPurpose::Upload);
    m_runGuard.hold([this] { uploadTickedEntries(); });
}

void TForm1::showRunStatus(const QString& text, UploadStatus status)
{
    // Green again with every text: a rescan run from inside the upload may have turned the line red.
    showStatus(Label5, statusColour(status), text);
    // The failure is the run's last word: the event loop takes over as soon as the click returns.
    if (status == UploadStatus::Progress)
        QApplication::processEvents();
}

void TForm1::uploadTickedEntries()
{
    // The list may be rebuilt while a file is sent: the count is read again on every pass, and nothing of an
    // entry's record is used after the copies taken before its store.
    m_run.upload(
        DirFtp->text(), [this] { return CheckListBox1->count(); },
        [this](int row) -> std::optional<CatalogEntry> {
            const QListWidgetItem* item = CheckListBox1->item(row);
            const fileinf* record = entryRecord(row);
            if (!item || !record || item->checkState() != Qt::Checked)
                return std::nullopt;
            return *record;
        });
}

// A transfer's announced size; the bar follows the size the scan found instead.
void TForm1::IdFTP1WorkBegin(qint64 AWorkCountMax)
{
    // The size announced here is not used: percentages follow the size the scan found.
    Q_UNUSED(AWorkCountMax);
}

// Bytes of the current file sent so far: the progress bar, and the window kept alive.
void TForm1::IdFTP1Work(qint64 AWorkCount)
{
    const std::optional<int> position = uploadProgressPosition(AWorkCount, WorkSize);
    if (!position)
        return;
    // Only a position that changed is painted and followed by an event pass: a block that moves the bar by less
    // than a step changes nothing visible, and skipping that work keeps the cost of a transfer near that of the
    // bare copy. An event pass still comes at least every 50 ms, so the window stays responsive on a slow link.
    const bool changed = *position != ProgressBar1->value();
    if (changed) {
        ProgressBar1->setValue(*position);
        ProgressBar1->repaint();
    }
    if (changed || m_sinceEvents.hasExpired(50)) {
        QApplication::processEvents();
        m_sinceEvents.restart();
    }
}

// "Настройки": to the Setup page, its test line cleared.
void TForm1::SpeedButton2Click()
{
    showPage(TabSheet2);
    StaticText1->clear();
}

// "Назад": back to the General page, unsaved edits settled first and the list scanned again after them.
void TForm1::BitBtn4Click()
{
    Label5->clear();
    if (PageControl1->currentWidget() == TabSheet2 && SettingsChanged()) {
        if (!settleUnsavedEdits())
            return;
        // Before the switch, so a message of the scan is on the page when it appears.
        SpeedButton4Click();
    }
    showPage(TabSheet1);
}

bool TForm1::settleUnsavedEdits()
{
    switch (Dialogs::askSaveChanges(this)) {
    case Dialogs::Yes:
        BitBtn3Click();
        return true;
    case Dialogs::No:
        LoadSettings();
        return true;
    default:
        return false;
    }
}

// "Сохранить": the Setup fields to data.ini.
void TForm1::BitBtn3Click()
{
    settingsStore().save(setupFields());
}

// The folder button beside the local folder: a folder chosen in the dialog.
void TForm1::SpeedButton3Click()
{
    if (const std::optional<QString> chosen = Dialogs::chooseFolder(this, DirLocal->text()))
        DirLocal->setText(*chosen);
}

// "Тест соединения": logs in with the fields as they stand and reports on the Setup page's status line.
void TForm1::SpeedButton1Click()
{
    // The running upload holds the client; testing now would break into its session.
    if (m_runGuard.running())
        return;
    StaticText1->clear();
    QApplication::processEvents();
    // Outside the guard: a port text that is no number goes to the error box, not to the status line.
    m_run.configure(setupFields(), SessionPurpose::Test);
    m_run.testConnection(DirFtp->text());
}

// Fills the upload list from the local folder, every entry unticked.
void TForm1::SpeedButton4Click()
{
    CheckListBox1->clear();
    WorkSize = 0;
    const QString folder = DirLocal->text();
    const CatalogScanResult found = UploadRun::scan(folder, FileFilter->text());
    if (found.folderMissing) {
        showStatus(Label5, clRed, RunTexts::missingFolderText(folder));
        return;
    }
    for (const CatalogEntry& entry : found.entries) {
        CheckListBox1->addItem(new CatalogItem(CatalogScan::caption(entry), entry));
    }
    WorkSize = found.totalSize;
}

const TForm1::fileinf* TForm1::entryRecord(int row) const
{
    const QListWidgetItem* item = CheckListBox1->item(row);
    if (!item || item->type() != CatalogItem::ItemType)
        return nullptr;
    return &static_cast<const CatalogItem*>(item)->record();
}

const QColor& TForm1::statusColour(UploadStatus status)
{
    return status == UploadStatus::Failure ? clRed : clGreen;
}

void TForm1::showStatus(QLabel* line, const QColor& colour, const QString& text)
{
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    line->setText(text);
}
