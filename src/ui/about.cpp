#include "ui/about.h"

#include "BuildConfig.h"
#include "ui/Dialogs.h"
#include "ui/FormFont.h"
#include "ui/JpegImage.h"

#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

TForm4* Form4 = nullptr;

// The resources are compiled into a static library; nothing refers to them by symbol, so register them here.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace
{

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry, bool wordWrap)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A one-line label grows to its text, so a wider substitute font never cuts it off.
void growToText(QLabel* label)
{
    const QFontMetrics metrics(label->font());
    label->resize(std::max(label->width(), metrics.horizontalAdvance(label->text()) + 1),
        std::max(label->height(), metrics.height()));
}

QPixmap programPicture()
{
    QFile file(QStringLiteral(":/about/program-icon.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QPixmap::fromImage(JpegImage::decode(file.readAll()));
}

} // namespace

TForm4::TForm4(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    registerResources();
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("О Программе..."));
    setFont(FormFont::form());
    setFixedSize(258, 153);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 258, 125);
    // A lowered outer and a raised inner bevel, one pixel each.
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    auto* innerBevel = new QFrame(Panel1);
    innerBevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    innerBevel->setLineWidth(1);
    innerBevel->setGeometry(1, 1, 256, 123);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 45, 45);
    // The control takes the picture's own size; a picture that cannot be read leaves it empty.
    const QPixmap picture = programPicture();
    if (!picture.isNull()) {
        ProgramIcon->setPixmap(picture);
        ProgramIcon->resize(picture.size());
    }

    ProductName = makeLabel(Panel1, "ProductName", QStringLiteral("Название: Vetrolist"), { 56, 8, 193, 28 }, true);
    Version = makeLabel(Panel1, "Version", QStringLiteral("Версия:1.0.0.3"), { 59, 42, 75, 13 }, false);
    Copyright = makeLabel(Panel1, "Copyright", QStringLiteral("Автор: Ведрин"), { 8, 59, 113, 13 }, false);
    Comments = makeLabel(Panel1, "Comments",
        QStringLiteral("Комментарий: Программа выгрузки каталогов подписки на FTP сервер"), { 8, 78, 238, 26 }, true);

    QFont linkFont = FormFont::link();
    linkFont.setUnderline(true);
    Copyright->setFont(linkFont);
    QPalette linkPalette = Copyright->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Copyright->setPalette(linkPalette);
    Copyright->setCursor(Qt::PointingHandCursor);
    Copyright->setToolTip(QStringLiteral(BUILD_AUTHOR_EMAIL_HINT));
    Copyright->installEventFilter(this);
    growToText(Version);
    growToText(Copyright);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(88, 128, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

QString TForm4::mailLink()
{
    // Mail links carry their header values percent-encoded as UTF-8; a raw Cyrillic subject is not a valid link.
    const QString subject = QStringLiteral("Программа выгрузки каталогов подписки");
    return QStringLiteral("mailto:") + QStringLiteral(BUILD_AUTHOR_EMAIL_LINK) + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(subject));
}

void TForm4::CopyrightMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    Dialogs::openUrl(mailLink());
}

bool TForm4::eventFilter(QObject* watched, QEvent* event)
{
    // The second press of a double click arrives as a double-click event; it counts as a press too.
    if (watched == Copyright
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        CopyrightMouseDown(watched, mouse->button(), mouse->modifiers(), mouse->position().toPoint());
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::keyPressEvent(QKeyEvent* event)
{
    // There is no cancel button, so Esc does nothing; the close box still closes the box with Rejected.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
