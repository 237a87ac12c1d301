#include "ui/CatalogApplication.h"

#include "BuildConfig.h"
#include "base/AppError.h"
#include "ui/Dialogs.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

CatalogApplication::CatalogApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral(BUILD_APP_TITLE));
    setApplicationVersion(QStringLiteral(BUILD_APP_VERSION));
    // The toolkit's own texts (the Yes/No/Cancel of a question, the folder dialog) in the system's language.
    // Qt's own folder first; a release that brings its toolkit along (the Windows zip) has them beside the program.
    auto* toolkitTexts = new QTranslator(this);
    for (const QString& folder : { QLibraryInfo::path(QLibraryInfo::TranslationsPath),
             applicationDirPath() + QStringLiteral("/translations") }) {
        if (toolkitTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            installTranslator(toolkitTexts);
            break;
        }
    }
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
