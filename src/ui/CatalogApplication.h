#pragma once

#include <QApplication>

// The application object. Every event passes through notify(), so this is the one place where an
// exception that escapes a handler is caught and shown in the error box; the program then goes on.
class CatalogApplication : public QApplication
{
public:
    CatalogApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the error box for the exception being handled; call only from inside a catch block.
    static void showCurrentException();
};
