// Renders both pages of the main window with sample settings. With SCREENSHOT_DIR set the pictures are kept
// there (docs/make-screenshots.sh uses this); otherwise they only have to come out whole.

#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

class ScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this slot before pages and then calls pages once for each row, so each page gets
    // its own folder, settings file and window.
    void pages_data();
    void pages();
};

void ScreenshotsTest::pages_data()
{
    QTest::addColumn<bool>("setupPage");
    QTest::newRow("general") << false;
    QTest::newRow("setup") << true;
}

void ScreenshotsTest::pages()
{
    QFETCH(bool, setupPage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("catalog"));
    QVERIFY(QDir().mkpath(folder));
    // The names are the two in FileFilter below. Only the sizes are sample data: resize extends
    // the empty files to 1800 KiB and 280 KiB without writing any contents.
    const QList<QPair<QString, qint64>> samples { { QStringLiteral("WP_Kat_god.zip"), 1843200 },
        { QStringLiteral("WP_Kat_tek.zip"), 286720 } };
    for (const auto& [name, size] : samples) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    const QString ini = dir.filePath(QStringLiteral("data.ini"));
    QFile settings(ini);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[FTP]\nIPftp=127.0.0.1:2121\nUserFtp=User\nPassFtp=\nDirFtp=2\n"
                                  "FileFilter=WP_Kat_god.zip, WP_Kat_tek.zip\nPassiv=1\nDirLocal=%1\n")
                       .arg(folder)
                       .toLocal8Bit());
    settings.close();
    // Must come before the form is built, because the constructor already reads the settings and
    // scans the folder.
    SettingsStore::setPathForTests(ini);
    QStringList errors;
    // An error is collected here instead of opening a box that nobody would answer.
    Dialogs::errorHook = [&errors](const QString& text) { errors << text; };

    TForm1 form;
    if (setupPage)
        form.PageControl1->setCurrentWidget(form.TabSheet2);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage picture = form.grab().toImage();
    // The comparisons below return on failure, so the hook, which refers to the local list, is
    // taken out ahead of them.
    Dialogs::errorHook = nullptr;
    SettingsStore::setPathForTests(QString());

    QVERIFY(errors.isEmpty());
    // grab gives device pixels. At a ratio of 2 the picture is 640 by 590, which divides back to
    // 320 by 295.
    QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(320, 295));
    const QString target = qEnvironmentVariable("SCREENSHOT_DIR");
    if (!target.isEmpty()) {
        // The row name goes into the file name: mainform-general.png and mainform-setup.png.
        const QString path = QDir(target).filePath(QStringLiteral("mainform-%1.png").arg(QTest::currentDataTag()));
        QVERIFY2(picture.save(path), qPrintable(path));
    }
}

QTEST_MAIN(ScreenshotsTest)
#include "ScreenshotsTest.moc"
