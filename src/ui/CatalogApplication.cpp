#include "CatalogApplication.h"

#include "AppError.h"
#include "BuildConfig.h"
#include "Dialogs.h"

CatalogApplication::CatalogApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral(BUILD_APP_TITLE));
    setApplicationVersion(QStringLiteral(BUILD_APP_VERSION));
}

bool CatalogApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return false;
    }
}

void CatalogApplication::showCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        Dialogs::showError(activeWindow(), exceptionMessage(e));
    } catch (...) {
        Dialogs::showError(activeWindow(), QString());
    }
}
