#include "mainform.h"

#include "CatalogApplication.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Выгрузка каталогов подписки"));
    setFixedSize(320, 295);
    // A failure while the window is being prepared is shown, and the window still opens.
    try {
        FormCreate();
    } catch (...) {
        CatalogApplication::showCurrentException();
    }
}

void TForm1::FormCreate() {}
