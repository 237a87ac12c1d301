// The building of the main window: the window itself, its two pages piece by piece, the Enter and Tab walks and the
// window's place on the screen. Every control keeps its design name as its objectName.
#include "ui/mainform.h"

#include "BuildConfig.h"
#include "ui/FormFont.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <algorithm>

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

QWidget* makePage(const char* name, const char* title)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    page->setWindowTitle(QString::fromLatin1(title));
    return page;
}

} // namespace

void TForm1::buildWindow()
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
}

void TForm1::buildPages()
{
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 321, 293);
    PageControl1->setContentsMargins(4, 4, 4, 4);
    // A stop of the Enter and Tab walks, but not taken by a click on a page.
    PageControl1->setFocusPolicy(Qt::TabFocus);
    TabSheet1 = makePage("TabSheet1", "General");
    TabSheet2 = makePage("TabSheet2", "Setup");
    // Both pages share the container's inside from the start, not only the page being shown.
    for (QWidget* page : { TabSheet1, TabSheet2 })
        page->setGeometry(4, 4, 313, 285);
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    buildGeneralPage();
    buildSetupPage();
    PageControl1->setCurrentWidget(TabSheet2);
}

void TForm1::buildGeneralPage()
{
    buildGeneralToolBar();
    buildUploadList();
    buildProgressBar();
    buildUploadStatus();
}

void TForm1::buildGeneralToolBar()
{
    ToolBar2 = makeToolBar(TabSheet1, "ToolBar2");
    SpeedButton2 = makeToolButton(ToolBar2, "SpeedButton2", 0, QStringLiteral("Выгрузить"), ":/icons/upload.png");
    ToolButton2 = makeSeparator(ToolBar2, "ToolButton2", 64);
    SpeedButton4 = makeToolButton(ToolBar2, "SpeedButton4", 115, QStringLiteral("Настройки"), ":/icons/settings.png");
    SpeedButton9 = makeToolButton(ToolBar2, "SpeedButton9", 179, QStringLiteral("О прогр..."), ":/icons/about.png");
    SpeedButton10 = makeToolButton(ToolBar2, "SpeedButton10", 243, QStringLiteral("Закрыть"), ":/icons/close.png");
}

void TForm1::buildUploadList()
{
    Label1 = makeLabel(TabSheet1, "Label1", { 7, 54, 150, 13 }, QStringLiteral("Список файлов для выгрузки"));
    CheckListBox1 = new QListWidget(TabSheet1);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setGeometry(2, 67, 307, 153);
    CheckListBox1->setItemDelegate(new FixedRowDelegate(CheckListBox1));
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setFocusPolicy(Qt::StrongFocus);
}

void TForm1::buildProgressBar()
{
    ProgressBar1 = new QProgressBar(TabSheet1);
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
}

void TForm1::buildUploadStatus()
{
    Bevel2 = makeBevel(TabSheet1, "Bevel2", { 1, 251, 308, 31 });
    Label5 = makeStatusLine(TabSheet1, "Label5", { 4, 254, 292, 25 });
}

void TForm1::buildSetupPage()
{
    buildSetupToolBar();
    buildServerFields();
    buildLocalFields();
    buildConnectionTest();
}

void TForm1::buildSetupToolBar()
{
    ToolBar1 = makeToolBar(TabSheet2, "ToolBar1");
    SpeedButton5 = makeToolButton(ToolBar1, "SpeedButton5", 0, QStringLiteral("Сохранить"), ":/icons/save.png");
    SpeedButton6 = makeToolButton(ToolBar1, "SpeedButton6", 64, QStringLiteral("Назад"), ":/icons/back.png");
    ToolButton1 = makeSeparator(ToolBar1, "ToolButton1", 128);
    SpeedButton8 = makeToolButton(ToolBar1, "SpeedButton8", 179, QStringLiteral("О прогр..."), ":/icons/about.png");
    SpeedButton7 = makeToolButton(ToolBar1, "SpeedButton7", 243, QStringLiteral("Закрыть"), ":/icons/close.png");
}

// The server's address, the login, the password, the remote folder and the transfer mode.
void TForm1::buildServerFields()
{
    QWidget* page = TabSheet2;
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
}

// Which files to send, and from which folder.
void TForm1::buildLocalFields()
{
    QWidget* page = TabSheet2;
    Label6 = makeLabel(page, "Label6", { 1, 174, 144, 13 }, QStringLiteral("Имена файлов для выгруки:"));
    FileFilter = makeEdit(page, "FileFilter", { 1, 189, 310, 21 });
    Label7 = makeLabel(page, "Label7", { 1, 213, 111, 13 }, QStringLiteral("Лоакальный каталог:"));
    DirLocal = makeEdit(page, "DirLocal", { 1, 227, 281, 21 });
    SpeedButton3 = makeSmallButton(page, "SpeedButton3", { 287, 227, 23, 22 }, ":/icons/folder.png");
}

// The connection test's status line and its button.
void TForm1::buildConnectionTest()
{
    Bevel1 = makeBevel(TabSheet2, "Bevel1", { 1, 250, 281, 31 });
    StaticText1 = makeStatusLine(TabSheet2, "StaticText1", { 2, 253, 272, 25 });
    SpeedButton1 = makeSmallButton(TabSheet2, "SpeedButton1", { 287, 255, 23, 22 }, ":/icons/connection-test.png");
    SpeedButton1->setToolTip(QStringLiteral("Тест соединения"));
}

void TForm1::chainTabOrder()
{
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
