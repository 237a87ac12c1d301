// Drives the real main window the way the operator does, for the benchmarks:
//   form_bench upload DATA_INI   tick every listed file, press "Выгрузить", wait for the outcome
//   form_bench scan DATA_INI N   rebuild the upload list N times, print the median in microseconds
//   form_bench startup DATA_INI  start as the program does and quit once the window is shown
#include "settings/SettingsStore.h"
#include "ui/CatalogApplication.h"
#include "ui/about.h"
#include "ui/mainform.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: form_bench upload|scan|startup DATA_INI [N]\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    SettingsStore::setPathForTests(QString::fromLocal8Bit(argv[2]));
    CatalogApplication app(argc, argv);
    TForm1 form1;
    Form1 = &form1;
    TForm4 form4(&form1);
    Form4 = &form4;
    form1.show();

    if (mode == "startup") {
        QTimer::singleShot(0, &app, &QApplication::quit);
        app.exec();
        return 0;
    }
    if (mode == "scan") {
        const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
        std::vector<qint64> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            form1.SpeedButton4Click();
            times.push_back(t.nsecsElapsed() / 1000);
        }
        std::sort(times.begin(), times.end());
        const auto* list = form1.findChild<QListWidget*>(QStringLiteral("CheckListBox1"));
        std::printf("%lld %d\n", static_cast<long long>(times[times.size() / 2]), list ? list->count() : -1);
        return 0;
    }
    auto* list = form1.findChild<QListWidget*>(QStringLiteral("CheckListBox1"));
    auto* upload = form1.findChild<QToolButton*>(QStringLiteral("SpeedButton2"));
    auto* status = form1.findChild<QLabel*>(QStringLiteral("Label5"));
    if (!list || !upload || !status || list->count() == 0) {
        std::fprintf(stderr, "nothing to upload\n");
        return 1;
    }
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
    upload->click();
    if (status->text() != QStringLiteral("Успешно выгружено!!!")) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(status->text()));
        return 1;
    }
    return 0;
}
