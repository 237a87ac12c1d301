/*
 * Tests the About box, its JPEG decoder and the mail link on the author's line. One box is made
 * for the whole run and shown again by test after test, so each must leave it usable; cleanup()
 * hides it. Links arrive through a hook in m_openedLinks, which is emptied before each test. Tests
 * of plain clicks show the box without blocking, while those about closing run it modally through
 * execWith().
 */
#include "ui/about.h"
#include "BuildConfig.h"
#include "ui/Dialogs.h"
#include "ui/JpegImage.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <jpeglib.h>

#include <functional>
#include <memory>

namespace
{

QByteArray programPictureBytes()
{
    QFile file(QStringLiteral(":/about/program-icon.jpg"));
    // A picture that cannot be opened gives empty bytes, which the decoder's data function catches
    // with its first check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A grey ramp compressed with libjpeg, to check that a one-channel picture is shown in colour form too.
QByteArray grayscaleJpeg(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself and enlarges it as needed, so the pointer starts as null
    // and must be released with free().
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width));
    // Spreads 0 to 255 over the row: at width 20, x = 0 gives 0, x = 10 gives 134 and x = 19 gives
    // 255. The max() avoids a division by zero at width 1.
    for (int x = 0; x < width; ++x)
        row[static_cast<size_t>(x)] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
    // jpeg_write_scanlines moves next_scanline on, which ends the loop. The same row is written
    // each time, so the ramp runs from left to right only.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&cinfo, &rowPointer, 1);
    }
    // `buffer` and `size` are final only after this call, so it must come before the bytes are
    // read.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // QByteArray copies the data, so the buffer can be freed right after.
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    free(buffer);
    return bytes;
}

// Offset of the first byte of entropy-coded data (just after the start-of-scan header).
qsizetype scanDataOffset(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (sos < 0)
        return -1;
    // The length is big-endian and counts its own two bytes but not the marker. With the marker at
    // 600 and length bytes 00 0C (12), the coded data starts at 600 + 2 + 12 = 614.
    const int length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]);
    return sos + 2 + length;
}

// Kept in its encoded form, so that comparing the link checks the percent-encoding as well as the
// words.
const QString kEncodedSubject = QStringLiteral(
    "%D0%9F%D1%80%D0%BE%D0%B3%D1%80%D0%B0%D0%BC%D0%BC%D0%B0%20%D0%B2%D1%8B%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B8%20"
    "%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3%D0%BE%D0%B2%20%D0%BF%D0%BE%D0%B4%D0%BF%D0%B8%D1%81%D0%BA%D0%B8");

} // namespace

class AboutTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm4> m_box;
    // Filled by the hook set in initTestCase(), in the order the links are opened.
    QStringList m_openedLinks;

    template <typename T> T* control(const char* name)
    {
        // A missing control ends the whole program, so callers may use the result without a null
        // check.
        auto* widget = m_box->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("control %s missing", name);
        return widget;
    }

    // Mouse input goes through the window, as the windowing system delivers it, so a double click reaches the
    // label as the toolkit really splits it up (press, release, then the second press as a double click).
    void clickOn(QWidget* widget, Qt::MouseButton button, bool twice = false)
    {
        // Takes a point 4 pixels inside the widget, in window coordinates: the author's line at
        // (8, 59) is hit at (12, 63). The window must have been shown before, as windowHandle() is
        // null until then.
        const QPoint at = widget->mapTo(m_box.get(), QPoint(4, 4));
        if (twice)
            QTest::mouseDClick(m_box->windowHandle(), button, {}, at);
        else
            QTest::mouseClick(m_box->windowHandle(), button, {}, at);
    }

    // Runs the box modally; `whileOpen` acts on it once it is shown. Fails the test rather than hang.
    int execWith(const std::function<void()>& whileOpen)
    {
        // exec() blocks, so the action is queued first; the timer fires once the event loop of
        // exec() runs. Bound to m_box, it is dropped if the box is destroyed.
        QTimer::singleShot(0, m_box.get(), [this, whileOpen] {
            whileOpen();
            // Starts counting after `whileOpen` has returned. If the box is still open 2 seconds
            // later it closes with -1, which is neither Accepted (1) nor Rejected (0), so the
            // caller's comparison fails.
            QTimer::singleShot(2000, m_box.get(), [this] {
                if (m_box->isVisible())
                    m_box->done(-1);
            });
        });
        return m_box->exec();
    }

private slots:
    void initTestCase()
    {
        // The hook captures this test object, so cleanupTestCase() takes it out again, after the
        // box is gone.
        Dialogs::urlHook = [this](const QString& url) { m_openedLinks << url; };
        m_box = std::make_unique<TForm4>();
    }
    void init() { m_openedLinks.clear(); }
    void cleanup()
    {
        // A test that fails returns early and may leave the box open; the next one must find it
        // hidden.
        if (m_box->isVisible())
            m_box->hide();
    }
    void cleanupTestCase()
    {
        m_box.reset();
        Dialogs::urlHook = nullptr;
    }

    // Geometry is relative to the parent named in the row. `growsToText` marks labels whose size
    // may exceed the given one to fit the font.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("growsToText");
        QTest::addRow("Panel1") << "Panel1"
                                << "Form4" << QRect(0, 0, 258, 125) << QString() << false;
        QTest::addRow("ProgramIcon") << "ProgramIcon"
                                     << "Panel1" << QRect(8, 8, 45, 45) << QString() << false;
        QTest::addRow("ProductName") << "ProductName"
                                     << "Panel1" << QRect(56, 8, 193, 28) << QStringLiteral("Название: Vetrolist")
                                     << false;
        QTest::addRow("Version") << "Version"
                                 << "Panel1" << QRect(59, 42, 75, 13) << QStringLiteral("Версия:1.0.0.3") << true;
        QTest::addRow("Copyright") << "Copyright"
                                   << "Panel1" << QRect(8, 59, 113, 13) << QStringLiteral("Автор: Ведрин") << true;
        QTest::addRow("Comments") << "Comments"
                                  << "Panel1" << QRect(8, 78, 238, 26)
                                  << QStringLiteral("Комментарий: Программа выгрузки каталогов подписки на FTP сервер")
                                  << false;
        QTest::addRow("OKButton") << "OKButton"
                                  << "Form4" << QRect(88, 128, 75, 25) << QStringLiteral("OK") << false;
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, growsToText);
        auto* widget = m_box->findChild<QWidget*>(name);
        // Unlike control(), this fails only the row of the missing widget and lets the others run.
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        if (growsToText) {
            // Laid out for a narrower font; never smaller than that layout.
            QCOMPARE(widget->pos(), geometry.topLeft());
            // The size is a lower bound: for Version, 80 x 15 passes and 74 x 13 does not.
            QVERIFY(widget->width() >= geometry.width() && widget->height() >= geometry.height());
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        // Labels with no expected text, such as the picture, skip the check of the text and its
        // fit.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !text.isEmpty()) {
            QCOMPARE(label->text(), text);
            // The text must be readable in full at the label's size with the fonts at hand.
            const QFontMetrics metrics(label->font());
            // A wrapped label has to hold all its lines at its present width; an unwrapped one
            // must hold a single line in both directions.
            if (label->wordWrap())
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(name));
            else
                QVERIFY2(metrics.horizontalAdvance(text) <= label->width() && metrics.height() <= label->height(),
                    qPrintable(name));
        }
        if (auto* button = qobject_cast<QPushButton*>(widget))
            QCOMPARE(button->text(), text);
    }

    void window_isFixedDialogWithCloseBoxOnly()
    {
        QCOMPARE(m_box->windowTitle(), QStringLiteral("О Программе..."));
        // The height ends exactly at the lower edge of the OK button: 128 + 25 = 153.
        QCOMPARE(m_box->size(), QSize(258, 153));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(m_box->minimumSize(), m_box->maximumSize());
        const Qt::WindowFlags flags = m_box->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // The mask covers both hints, so either one being set fails the test.
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(control<QPushButton>("OKButton")->isDefault());
    }

    void authorLine_looksLikeALink()
    {
        auto* author = control<QLabel>("Copyright");
        QVERIFY(author->font().underline());
        QCOMPARE(author->font().pixelSize(), 11);
        QCOMPARE(author->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(author->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(author->toolTip(), QStringLiteral(BUILD_AUTHOR_EMAIL_HINT));
    }

    void picture_isDecodedAndShownAtItsSize()
    {
        const QImage decoded = JpegImage::decode(programPictureBytes());
        QCOMPARE(decoded.size(), QSize(45, 45));
        // The arrow in the middle is green, the corners are the light background.
        const QColor middle = decoded.pixelColor(22, 30);
        // Green must lead red and blue by more than 40 each, which leaves room for JPEG's
        // rounding: (60, 120, 70) passes, (100, 130, 100) does not.
        QVERIFY2(middle.green() > middle.red() + 40 && middle.green() > middle.blue() + 40, qPrintable(middle.name()));
        QVERIFY(qGray(decoded.pixel(0, 0)) > 200);

        auto* icon = control<QLabel>("ProgramIcon");
        const QPixmap shown = icon->pixmap();
        QCOMPARE(shown.size(), QSize(45, 45));
        // Images of different pixel formats do not compare as equal, so the pixmap is brought to
        // RGB888, the format expected of the decoder.
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_RGB888), decoded);
    }

    void decoder_refusesBrokenInput_data()
    {
        const QByteArray good = programPictureBytes();
        QVERIFY(!good.isEmpty());
        const qsizetype scan = scanDataOffset(good);
        // The rows below cut and damage the picture relative to `scan`, so a missing scan header
        // must stop the test here.
        QVERIFY(scan > 0 && scan < good.size() - 10);

        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expectedSize");
        // A real size means that the picture must decode to it; an empty QSize() means that the
        // decoder must refuse the bytes.
        QTest::addRow("program picture") << good << QSize(45, 45);
        QTest::addRow("greyscale picture") << grayscaleJpeg(20, 7) << QSize(20, 7);
        QTest::addRow("empty") << QByteArray() << QSize();
        QTest::addRow("start marker only") << good.left(2) << QSize();
        QTest::addRow("header cut off") << good.left(scan / 2) << QSize();
        // Keeps the headers and half of the coded data: with `scan` at 600 and 1000 bytes in all,
        // 800 remain. libjpeg by default only warns about such input and fills in the rest, so the
        // refusal has to come from the decoder.
        QTest::addRow("scan cut off in the middle") << good.left(scan + (good.size() - scan) / 2) << QSize();
        // The last two bytes of a JPEG are its end marker, FF D9; the coded data itself stays
        // whole.
        QTest::addRow("end marker missing") << good.left(good.size() - 2) << QSize();

        QByteArray badMarker = good;
        // Turns the opening FF D8 into FF 00.
        badMarker[1] = '\x00';
        QTest::addRow("not a start marker") << badMarker << QSize();

        QByteArray badFrame = good;
        // FF C0 starts the frame header of a baseline JPEG. Two length bytes and one precision
        // byte follow the marker, which puts the height at +5 and +6 and the width at +7 and +8.
        const qsizetype sof = good.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        badFrame[sof + 5] = '\0'; // height 0
        badFrame[sof + 6] = '\0';
        badFrame[sof + 7] = '\0'; // width 0
        badFrame[sof + 8] = '\0';
        QTest::addRow("zero-sized frame") << badFrame << QSize();

        QByteArray badScan = good;
        // Overwrites every second byte from scan + 4 to scan + 38, 18 in all. In coded data an FF
        // followed by anything but 00 is not read as picture data.
        for (qsizetype i = scan + 4; i < scan + 40; i += 2)
            badScan[i] = '\xFF'; // marker bytes inside the coded data
        QTest::addRow("coded data damaged") << badScan << QSize();

        QByteArray random(4096, '\0');
        // The fixed seed yields the same bytes on each run, so a failure can be repeated.
        QRandomGenerator generator(20240601);
        for (char& byte : random)
            byte = static_cast<char>(generator.bounded(256));
        QTest::addRow("random bytes") << random << QSize();
        // The valid first two bytes let the input past a check of the start marker, so that the
        // parsing behind it meets the noise.
        QTest::addRow("random bytes after a start marker") << (QByteArray("\xFF\xD8", 2) + random) << QSize();
    }
    void decoder_refusesBrokenInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expectedSize);
        const QImage image = JpegImage::decode(bytes);
        // QSize() is -1 x -1 and therefore not valid, which selects the refusal branch.
        if (expectedSize.isValid()) {
            QCOMPARE(image.size(), expectedSize);
        } else {
            QVERIFY(image.isNull());
        }
    }

    void pressOnAuthor_opensMailLinkOnce_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addRow("left") << Qt::LeftButton;
        QTest::addRow("right") << Qt::RightButton;
        QTest::addRow("middle") << Qt::MiddleButton;
    }
    void pressOnAuthor_opensMailLinkOnce()
    {
        QFETCH(Qt::MouseButton, button);
        m_box->show();
        // Mouse events are sent to the native window, so it has to be on screen before the click.
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
        clickOn(control<QLabel>("Copyright"), button);
        const QString expected = QStringLiteral("mailto:" BUILD_AUTHOR_EMAIL_LINK "?subject=") + kEncodedSubject;
        // Comparing the whole list checks the count along with the text: a second opening would
        // fail here.
        QCOMPARE(m_openedLinks, QStringList { expected });
        QCOMPARE(TForm4::mailLink(), expected);
        // Opening the link must not close the box.
        QVERIFY(m_box->isVisible());
    }

    void doubleClickOnAuthor_opensMailLinkTwice()
    {
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
        // The double click holds two presses, and each is expected to open the link, hence two
        // equal entries.
        clickOn(control<QLabel>("Copyright"), Qt::LeftButton, true);
        QCOMPARE(m_openedLinks.size(), 2);
        QCOMPARE(m_openedLinks.at(0), TForm4::mailLink());
        QCOMPARE(m_openedLinks.at(1), TForm4::mailLink());
    }

    void pressElsewhere_opensNothing_data()
    {
        QTest::addColumn<QString>("name");
        // These are the panel and the labels other than the author's line; OK is left out because
        // it closes the box.
        for (const char* name : { "Panel1", "ProgramIcon", "ProductName", "Version", "Comments" })
            QTest::addRow("%s", name) << QString::fromLatin1(name);
    }
    void pressElsewhere_opensNothing()
    {
        QFETCH(QString, name);
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
        auto* widget = m_box->findChild<QWidget*>(name);
        QVERIFY(widget);
        // Each button clicks once and a double click follows, all on the same widget, before the
        // list is checked.
        for (Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton })
            clickOn(widget, button);
        clickOn(widget, Qt::LeftButton, true);
        QVERIFY(m_openedLinks.isEmpty());
    }

    void okAndEnter_closeWithAccepted_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("mouse on OK") << false;
        QTest::addRow("Enter") << true;
    }
    void okAndEnter_closeWithAccepted()
    {
        QFETCH(bool, byKey);
        // QPointer turns null when the box is deleted, so the check after closing proves that the
        // box was only hidden and can be shown again.
        QPointer<TForm4> guard(m_box.get());
        const int result = execWith([this, byKey] {
            auto* ok = control<QPushButton>("OKButton");
            if (byKey)
                QTest::keyClick(ok, Qt::Key_Return);
            else
                QTest::mouseClick(ok, Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(guard);
        QVERIFY(m_box->isHidden());
    }

    void escape_doesNotClose_closeBoxGivesCancel()
    {
        bool stillOpenAfterEscape = false;
        const int result = execWith([this, &stillOpenAfterEscape] {
            QTest::keyClick(control<QPushButton>("OKButton"), Qt::Key_Escape);
            // Escape goes to the button and then to the dialog itself, since QDialog's own key
            // handling would close the box.
            QTest::keyClick(m_box.get(), Qt::Key_Escape);
            // Noted before close(), because an Escape that closed the box would also give Rejected
            // and the result alone could not tell the two apart.
            stillOpenAfterEscape = m_box->isVisible();
            m_box->close(); // what the close box does
        });
        // Checked out here because a failing QVERIFY inside the lambda would return from the
        // lambda only, not from the test.
        QVERIFY(stillOpenAfterEscape);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(m_box->isHidden());
    }

    void reopened_isSameBoxAtTheGivenPosition()
    {
        QPointer<TForm4> guard(m_box.get());
        // The second position shows that the box follows a move made after it was closed, rather
        // than returning to where it first stood.
        for (const QPoint corner : { QPoint(137, 91), QPoint(300, 40) }) {
            m_box->move(corner);
            QPoint shownAt;
            const int result = execWith([this, &shownAt] {
                // Read while the box is open, so that a shift made on showing it would be noticed.
                shownAt = m_box->pos();
                m_box->OKButton->click();
            });
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(shownAt, corner);
            QVERIFY(guard);
        }
    }

    void snapshot_showsPictureAndTexts()
    {
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
        const QImage shot = m_box->grab().toImage();
        // A grab is in device pixels: at a ratio of 2 it measures 516 x 306 and is divided back to
        // 258 x 153.
        QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(258, 153));
        // The green point (22, 30) of the picture, moved by the icon's corner at (8, 8), lies at
        // (30, 38) in the window.
        const QColor arrow = shot.pixelColor(8 + 22, 8 + 30);
        QVERIFY2(arrow.green() > arrow.red() + 40, qPrintable(arrow.name()));
        // Kept for a look at the layout: ABOUT_SNAPSHOT=docs/about.png ctest -R about
        if (const QString path = qEnvironmentVariable("ABOUT_SNAPSHOT"); !path.isEmpty())
            QVERIFY(shot.save(path));
    }
};

// Makes the application object that widgets need, then runs the private slots. The class is
// declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
