// The reference for start-up time: a Qt program that shows one empty window and quits once it is shown.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(320, 295);
    w.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
