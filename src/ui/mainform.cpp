#include "ui/mainform.h"

#include "BuildConfig.h"
#include "catalog/CatalogScan.h"
#include "settings/Scrambler.h"
#include "ui/CatalogApplication.h"
#include "ui/Dialogs.h"
#include "ui/FormFont.h"
#include "ui/about.h"
#include "upload/UploadProgress.h"
#include "upload/UploadRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <algorithm>

TForm1* Form1 = nullptr;
std::function<void()> TForm1::loadSettingsHookForTests;

// The pictures live in a static library, where nothing else would pull their registration in.
static void registerPictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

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

// Keeps the rows of the upload list 13 pixels high, whatever the style would choose.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return { QStyledItemDelegate::sizeHint(option, index).width(), 13 };
    }
};

constexpr int ToolBarWidth = 313;
constexpr int ToolBarHeight = 54;
constexpr int ToolButtonTop = (ToolBarHeight - 48) / 2;

QFrame* makeToolBar(QWidget* page, const char* name)
{
    auto* bar = new QFrame(page);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setGeometry(0, 0, ToolBarWidth, ToolBarHeight);
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

// Tool bar buttons never take the focus, so a click leaves it (and any pending edit) where it was.
QToolButton* makeToolButton(QFrame* bar, const char* name, int left, const QString& caption, const char* icon)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, ToolButtonTop, 64, 48);
    button->setText(caption);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QFrame* makeSeparator(QFrame* bar, const char* name, int left)
{
    auto* separator = new QFrame(bar);
    separator->setObjectName(QString::fromLatin1(name));
    separator->setGeometry(left, ToolButtonTop, 51, 48);
    separator->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    return separator;
}

QToolButton* makeSmallButton(QWidget* page, const char* name, const QRect& rect, const char* icon)
{
    auto* button = new QToolButton(page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* makeFixedLabel(QWidget* page, const char* name, const QRect& rect, const QString& text)
{
    auto* label = new QLabel(text, page);
    label->setObjectName(QString::fromLatin1(name));
    // Status lines show server replies and file names: a "<b>" in them is text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(rect);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A caption that grows to its text, so a wider substitute face never cuts it off.
QLabel* makeLabel(QWidget* page, const char* name, const QRect& rect, const QString& text)
{
    QLabel* label = makeFixedLabel(page, name, rect, text);
    label->resize(std::max(rect.width(), label->sizeHint().width()), rect.height());
    return label;
}

// A status line: fixed size, wrapped text, drawn over its sunken frame.
QLabel* makeStatusLine(QWidget* page, const char* name, const QRect& rect)
{
    QLabel* line = makeFixedLabel(page, name, rect, QString());
    line->setWordWrap(true);
    return line;
}

QFrame* makeBevel(QWidget* page, const char* name, const QRect& rect)
{
    auto* bevel = new QFrame(page);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setGeometry(rect);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setLineWidth(1);
    return bevel;
}

QLineEdit* makeEdit(QWidget* page, const char* name, const QRect& rect)
{
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(rect);
    // No longer than data.ini gives back: a longer text would be saved, read back cut and differ from the field
    // at every check.
    edit->setMaxLength(int(SettingsStore::maxFieldLength));
    return edit;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    registerPictures();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Выгрузка каталогов подписки"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/program-64.png"));
    icon.addFile(QStringLiteral(":/icons/program-256.png"));
    setWindowIcon(icon);
    setFont(FormFont::form());
    setFixedSize(320, 295);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 321, 293);
    PageControl1->setContentsMargins(4, 4, 4, 4);
    // A stop of the Enter and Tab walks, but not taken by a click on a page.
    PageControl1->setFocusPolicy(Qt::TabFocus);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet1->setWindowTitle(QStringLiteral("General"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet2->setWindowTitle(QStringLiteral("Setup"));
    // Both pages share the container's inside from the start, not only the page being shown.
    for (QWidget* page : { TabSheet1, TabSheet2 })
        page->setGeometry(4, 4, 313, 285);
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    buildGeneralPage();
    buildSetupPage();
    PageControl1->setCurrentWidget(TabSheet2);

    m_tabList = { PageControl1, TabSheet1, CheckListBox1, ProgressBar1, ToolBar2, TabSheet2, IPFtp, UserFtp, PassFtp,
        DirFtp, Passiv, FileFilter, DirLocal, ToolBar1 };
    QWidget* previous = nullptr;
    for (QWidget* w : m_tabList) {
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }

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
    SessionEvents events;
    // Every wait of the client lets the window work: repaint, answer Esc and the close box.
    events.idle = [this] {
        QApplication::processEvents();
        m_sinceEvents.restart();
    };
    events.certificateQuestion
        = [this](const ServerCertificate& certificate, bool changed) { return trustCertificate(certificate, changed); };
    UploadSession::connectEvents(IdFTP1, std::move(events));
    m_uploader.setOnProgress([this](qint64 count) { IdFTP1Work(count); });
    m_uploader.setOnItemStart([this](const UploadItem& item) { WorkSize = item.fileSize; });
    // The status line keeps the short text; the box adds what the operator or the administrator can act on.
    m_uploader.setOnFailureDetail(
        [this](const QString& text, const QString& detail) { Dialogs::showError(this, text + u'\n' + detail); });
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

void TForm1::buildGeneralPage()
{
    QWidget* page = TabSheet1;
    ToolBar2 = makeToolBar(page, "ToolBar2");
    SpeedButton2 = makeToolButton(ToolBar2, "SpeedButton2", 0, QStringLiteral("Выгрузить"), ":/icons/upload.png");
    ToolButton2 = makeSeparator(ToolBar2, "ToolButton2", 64);
    SpeedButton4 = makeToolButton(ToolBar2, "SpeedButton4", 115, QStringLiteral("Настройки"), ":/icons/settings.png");
    SpeedButton9 = makeToolButton(ToolBar2, "SpeedButton9", 179, QStringLiteral("О прогр..."), ":/icons/about.png");
    SpeedButton10 = makeToolButton(ToolBar2, "SpeedButton10", 243, QStringLiteral("Закрыть"), ":/icons/close.png");

    Label1 = makeLabel(page, "Label1", { 7, 54, 150, 13 }, QStringLiteral("Список файлов для выгрузки"));

    CheckListBox1 = new QListWidget(page);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setGeometry(2, 67, 307, 153);
    CheckListBox1->setItemDelegate(new FixedRowDelegate(CheckListBox1));
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setFocusPolicy(Qt::StrongFocus);

    ProgressBar1 = new QProgressBar(page);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(2, 226, 307, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // The classic block bar: it is painted at every step of an upload, and the default style's gradients cost
    // several times as much to paint for the same information.
    if (QStyle* blocks = QStyleFactory::create(QStringLiteral("Windows"))) {
        blocks->setParent(ProgressBar1);
        ProgressBar1->setStyle(blocks);
    }
    ProgressBar1->setFocusPolicy(Qt::NoFocus);

    Bevel2 = makeBevel(page, "Bevel2", { 1, 251, 308, 31 });
    Label5 = makeStatusLine(page, "Label5", { 4, 254, 292, 25 });
}

void TForm1::buildSetupPage()
{
    QWidget* page = TabSheet2;
    ToolBar1 = makeToolBar(page, "ToolBar1");
    SpeedButton5 = makeToolButton(ToolBar1, "SpeedButton5", 0, QStringLiteral("Сохранить"), ":/icons/save.png");
    SpeedButton6 = makeToolButton(ToolBar1, "SpeedButton6", 64, QStringLiteral("Назад"), ":/icons/back.png");
    ToolButton1 = makeSeparator(ToolBar1, "ToolButton1", 128);
    SpeedButton8 = makeToolButton(ToolBar1, "SpeedButton8", 179, QStringLiteral("О прогр..."), ":/icons/about.png");
    SpeedButton7 = makeToolButton(ToolBar1, "SpeedButton7", 243, QStringLiteral("Закрыть"), ":/icons/close.png");

    Label2 = makeLabel(page, "Label2", { 1, 53, 251, 13 },
        QStringLiteral("Адрес FTP сервера(пример: ") + QStringLiteral(BUILD_EXAMPLE_FTP_HOST)
            + QStringLiteral(":2121):"));
    IPFtp = makeEdit(page, "IPFtp", { 1, 67, 310, 21 });
    Label4 = makeFixedLabel(page, "Label4", { 1, 87, 34, 13 }, QStringLiteral("Логин:"));
    UserFtp = makeEdit(page, "UserFtp", { 1, 100, 161, 21 });
    LabelPass = makeLabel(page, "LabelPass", { 168, 87, 41, 13 }, QStringLiteral("Пароль:"));
    PassFtp = makeEdit(page, "PassFtp", { 168, 100, 143, 21 });
    PassFtp->setMaxLength(int(SettingsStore::maxPasswordLength));
    PassFtp->setEchoMode(QLineEdit::Password);
    // One asterisk per character, whatever the style would draw.
    PassFtp->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    Label3 = makeLabel(page, "Label3", { 1, 120, 122, 13 }, QStringLiteral("Каталог на FTP сервере"));
    DirFtp = makeEdit(page, "DirFtp", { 1, 134, 310, 21 });

    Passiv = new QCheckBox(QStringLiteral("Пассивный режим обмена"), page);
    Passiv->setObjectName(QStringLiteral("Passiv"));
    Passiv->setGeometry(1, 156, 177, 17);
    Passiv->setFocusPolicy(Qt::StrongFocus);

    Label6 = makeLabel(page, "Label6", { 1, 174, 144, 13 }, QStringLiteral("Имена файлов для выгруки:"));
    FileFilter = makeEdit(page, "FileFilter", { 1, 189, 310, 21 });
    Label7 = makeLabel(page, "Label7", { 1, 213, 111, 13 }, QStringLiteral("Лоакальный каталог:"));
    DirLocal = makeEdit(page, "DirLocal", { 1, 227, 281, 21 });
    SpeedButton3 = makeSmallButton(page, "SpeedButton3", { 287, 227, 23, 22 }, ":/icons/folder.png");

    Bevel1 = makeBevel(page, "Bevel1", { 1, 250, 281, 31 });
    StaticText1 = makeStatusLine(page, "StaticText1", { 2, 253, 272, 25 });
    SpeedButton1 = makeSmallButton(page, "SpeedButton1", { 287, 255, 23, 22 }, ":/icons/connection-test.png");
    SpeedButton1->setToolTip(QStringLiteral("Тест соединения"));
}

QPoint TForm1::placeOnScreen(const QRect& screen, const QSize& outerSize)
{
    const int left = screen.width() / 2 - outerSize.width() / 2;
    const int top = screen.height() / 3 - outerSize.height() / 2;
    return { screen.x() + left, screen.y() + top };
}

void TForm1::placeWindow()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // With the native window in place the platform can report the frame, so the outer size counts it
    // wherever the frame is known before the first show.
    winId();
    move(placeOnScreen(screen->geometry(), frameGeometry().size()));
}

void TForm1::FormCreate()
{
    placeWindow();
    PageControl1->setCurrentWidget(TabSheet1);
    Label5->clear();
    WorkSize = 1;
    LoadSettings();
    SpeedButton4Click();
}

bool TForm1::canTakeFocus(const QWidget* w) const
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(this);
}

void TForm1::FormKeyPress(QChar& Key)
{
    if (Key == QChar(27) && m_uploadRunning) {
        Key = QChar(0);
        askToStopUpload();
        return;
    }
    if (Key != QChar(13))
        return;
    const std::size_t count = m_tabList.size();
    const auto focused = std::find(m_tabList.begin(), m_tabList.end(), focusWidget());
    const std::size_t start = focused == m_tabList.end() ? count - 1 : std::size_t(focused - m_tabList.begin());
    for (std::size_t step = 1; step <= count; ++step) {
        QWidget* candidate = m_tabList[(start + step) % count];
        if (canTakeFocus(candidate)) {
            candidate->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    Key = QChar(0);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Only the first delivery counts: the focused control, or the window itself when nothing has the focus.
        // An ignored key travels on to the parents, which must not see it a second time.
        QWidget* target = focusWidget() ? focusWidget() : this;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (watched == target && keyEvent->text().size() == 1) {
            QChar key = keyEvent->text().at(0);
            FormKeyPress(key);
            if (key.isNull())
                return true;
        }
    } else if (watched == PassFtp && event->type() == QEvent::FocusOut) {
        // Leaving the field for another control of this window; not a switch to another window or a menu.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            PassFtpExit();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_deferredClose == DeferredClose::Closing) {
        event->accept();
        return;
    }
    if (m_deferredClose == DeferredClose::AfterUpload) {
        // Already allowed; the window goes when the upload returns. Closing again asks again whether to stop it.
        event->ignore();
        askToStopUpload();
        return;
    }
    bool canClose = true;
    try {
        FormCloseQuery(canClose);
    } catch (...) {
        // A failed save during the question keeps the window open; the error box shows why.
        event->ignore();
        CatalogApplication::showCurrentException();
        return;
    }
    if (!canClose) {
        event->ignore();
        return;
    }
    if (m_uploadRunning) {
        // Closing now would pull the window from under the transfer: it goes when the run returns, which is at
        // once when the operator stops it, and after the last file otherwise.
        askToStopUpload();
        m_deferredClose = DeferredClose::AfterUpload;
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::askToStopUpload()
{
    // One question at a time; a second Esc or close while it is open changes nothing.
    if (m_askingToStop)
        return;
    const QScopedValueRollback asking(m_askingToStop, true);
    if (Dialogs::askAbortUpload(this) == Dialogs::Yes && m_uploadRunning)
        m_uploader.requestStop();
}

void TForm1::closeIfAskedDuringUpload()
{
    if (m_deferredClose != DeferredClose::AfterUpload)
        return;
    m_deferredClose = DeferredClose::Closing;
    close();
    m_deferredClose = DeferredClose::None;
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    if (PageControl1->currentWidget() == TabSheet2 && SettingsChanged() && !settleUnsavedEdits())
        CanClose = false;
}

void TForm1::SpeedButton7Click()
{
    close();
}

void TForm1::BitBtn2Click()
{
    close();
}

void TForm1::SpeedButton9Click()
{
    if (!Form4)
        return;
    Form4->move(pos());
    Form4->exec();
}

void TForm1::BitBtn1Click()
{
    // A click that arrives while an upload is sending (the upload lets the window process its events) would
    // otherwise share the one client with it.
    if (m_uploadRunning)
        return;
    UploadRun::Handlers handlers;
    // Esc counts as an interrupt from the keyboard would on the command line.
    handlers.exitStatus = [](RunOutcome outcome) {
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
    };
    handlers.idle = [] { QApplication::processEvents(); };
    UploadRun run(m_uploader, IdFTP1, SettingsStore::defaultPath(),
        UploadRun::load(settingsStore(), SettingsStore::defaultPath()), std::move(handlers));
    // One run at a time per settings folder, a scheduled command-line run included; held until the run ends.
    if (run.lock(DirFtp->text(), [this](const QString& text, UploadStatus status) { showRunStatus(text, status); }))
        return;
    ProgressBar1->setValue(0);
    // Outside the guard: a port text that is no number goes to the error box, not to the status line.
    UploadSession::configure(IdFTP1, sessionSettings(SessionPurpose::Upload));
    {
        const QScopedValueRollback running(m_uploadRunning, true);
        uploadTickedEntries(run);
    }
    closeIfAskedDuringUpload();
}

void TForm1::showRunStatus(const QString& text, UploadStatus status)
{
    // Green again with every text: a rescan run from inside the upload may have turned the line red.
    showStatus(Label5, statusColour(status), text);
    // The failure is the run's last word: the event loop takes over as soon as the click returns.
    if (status == UploadStatus::Progress)
        QApplication::processEvents();
}

void TForm1::uploadTickedEntries(UploadRun& run)
{
    // The list may be rebuilt while a file is sent: the count is read again on every pass, and nothing of an
    // entry's record is used after the copies taken before its store.
    run.upload(
        DirFtp->text(), [this] { return CheckListBox1->count(); },
        [this](int row) -> std::optional<UploadItem> {
            const QListWidgetItem* item = CheckListBox1->item(row);
            const fileinf* record = entryRecord(row);
            if (!item || !record || item->checkState() != Qt::Checked)
                return std::nullopt;
            return *record;
        },
        [this](const QString& text, UploadStatus status) { showRunStatus(text, status); });
}

void TForm1::IdFTP1WorkBegin(qint64 AWorkCountMax)
{
    // The size announced here is not used: percentages follow the size the scan found.
    Q_UNUSED(AWorkCountMax);
}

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

void TForm1::SpeedButton2Click()
{
    showPage(TabSheet2);
    StaticText1->clear();
}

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

void TForm1::showPage(QWidget* page)
{
    QWidget* focused = focusWidget();
    const bool focusOnLeavingPage = focused && PageControl1->currentWidget()->isAncestorOf(focused);
    if (focusOnLeavingPage) {
        // The control is left before its page goes, so its exit handling sees the page it belongs to.
        // While the window is inactive no focus-out event arrives, and the password is taken here instead.
        const bool exitEventComes = focused->hasFocus();
        focused->clearFocus();
        if (!exitEventComes && focused == PassFtp)
            PassFtpExit();
    }
    PageControl1->setCurrentWidget(page);
    if (!focusOnLeavingPage)
        return;
    // Set explicitly: the toolkit would otherwise bring back whichever control of the page had it last.
    const auto first = std::find_if(m_tabList.begin(), m_tabList.end(),
        [&](QWidget* w) { return w != page && page->isAncestorOf(w) && canTakeFocus(w); });
    if (first != m_tabList.end())
        (*first)->setFocus(Qt::TabFocusReason);
}

void TForm1::SpeedButton3Click()
{
    if (const std::optional<QString> chosen = Dialogs::chooseFolder(this, DirLocal->text()))
        DirLocal->setText(*chosen);
}

void TForm1::SpeedButton1Click()
{
    // The running upload holds the client; testing now would break into its session.
    if (m_uploadRunning)
        return;
    StaticText1->clear();
    QApplication::processEvents();
    // Outside the guard: a port text that is no number goes to the error box, not to the status line.
    UploadSession::configure(IdFTP1, sessionSettings(SessionPurpose::Test));
    m_uploader.testConnection(DirFtp->text(),
        [this](const QString& text, UploadStatus status) { showStatus(StaticText1, statusColour(status), text); });
}

bool TForm1::trustCertificate(const ServerCertificate& certificate, bool changed)
{
    if (!Dialogs::askTrustCertificate(this, certificate, changed))
        return false;
    // A fingerprint that cannot be stored leaves the certificate trusted for this run; the next one asks again.
    storeTrustedCertificate(settingsStore(), certificate);
    return true;
}

void TForm1::PassFtpExit()
{
    // The mask itself is never taken as a password: leaving the field untouched keeps the one held.
    if (PassFtp->text() == PasswordMask)
        return;
    PassPlain = PassFtp->text();
    PassFtp->setText(PasswordMask);
}

SettingsStore TForm1::settingsStore()
{
    return SettingsStore(SettingsStore::defaultPath(), QStringLiteral(BUILD_SCRAMBLE_KEY));
}

Settings TForm1::setupFields() const
{
    Settings fields;
    fields.ipFtp = IPFtp->text();
    fields.userFtp = UserFtp->text();
    fields.passPlain = PassPlain;
    fields.dirFtp = DirFtp->text();
    fields.fileFilter = FileFilter->text();
    fields.passiv = Passiv->isChecked();
    fields.dirLocal = DirLocal->text();
    return fields;
}

SessionSettings TForm1::sessionSettings(SessionPurpose purpose) const
{
    return { setupFields(), settingsStore().loadTls(), purpose };
}

void TForm1::LoadSettings()
{
    if (loadSettingsHookForTests)
        loadSettingsHookForTests();
    const Settings stored = settingsStore().load();
    const auto put = [](QLineEdit* edit, const QString& text) {
        edit->setText(text);
        edit->setCursorPosition(0); // show the start of a long value, as after typing Home
    };
    put(IPFtp, stored.ipFtp);
    put(UserFtp, stored.userFtp);
    put(DirFtp, stored.dirFtp);
    Passiv->setChecked(stored.passiv);
    put(FileFilter, stored.fileFilter);
    PassPlain = stored.passPlain;
    PassFtp->setText(PasswordMask);
    put(DirLocal, stored.dirLocal);
}

void TForm1::BitBtn3Click()
{
    settingsStore().save(setupFields());
}

bool TForm1::SettingsChanged() const
{
    return settingsStore().differs(setupFields());
}

QString TForm1::FileStamp(const QString& fullName) const
{
    return CatalogScan::fileStamp(fullName);
}

QString TForm1::ScramblePass(const QString& text, const QString& key)
{
    return scramblePass(text, key);
}

void TForm1::SpeedButton4Click()
{
    CheckListBox1->clear();
    WorkSize = 0;
    const QString folder = DirLocal->text();
    const CatalogScanResult found = CatalogScan::scan(folder, FileFilter->text());
    if (found.folderMissing) {
        showStatus(Label5, clRed, CatalogScan::missingFolderText(folder));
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
