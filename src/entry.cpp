#include "cli/CommandLine.h"
#include "cli/Terminal.h"
#include "ui/CatalogApplication.h"
#include "ui/about.h"
#include "ui/mainform.h"

int main(int argc, char** argv)
{
    // With arguments the program runs without a window and needs no display (cron, ssh).
    if (CommandLine::wanted(argc, argv)) {
        useParentConsole();
        return CommandLine::run(argc, argv);
    }

    CatalogApplication app(argc, argv);
    try {
        // The first window created is the main window; the about box is created hidden after it.
        TForm1 form1;
        Form1 = &form1;
        TForm4 form4(&form1);
        Form4 = &form4;
        form1.show();
        app.exec();
    } catch (...) {
        CatalogApplication::showCurrentException();
    }
    Form4 = nullptr;
    Form1 = nullptr;
    return 0;
}
