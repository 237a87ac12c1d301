/*
 * Builds the catalog's display texts: a caption is the entry's fileName unchanged, and the
 * missing-folder text sets the folder as passed between two fixed parts.
 */
#include "CatalogScan.h"

// Placeholder until the folder scan lands.
CatalogScanResult CatalogScan::scan(const QString&, const QString&) { return {}; }
QString CatalogScan::caption(const CatalogEntry& e) { return e.fileName; }
QString CatalogScan::missingFolderText(const QString& folderText)
{
    return QStringLiteral("Каталог ") + folderText + QStringLiteral(" не существует, проверти настройки!");
}
QString CatalogScan::fileStamp(const QString&) { return QStringLiteral("0"); }
