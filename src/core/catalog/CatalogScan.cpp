#include "catalog/CatalogScan.h"

#include "base/LocalFiles.h"
#include "catalog/FileStamp.h"
#include "catalog/SubstringIndex.h"

#include <QDir>
#include <QFile>

namespace
{
void listMatchingFiles(const QString& folderText, const QString& filterText, CatalogScanResult& result)
{
    if (filterText.isEmpty())
        return;
    // The encoded filter holds the encoded name whenever the filter text holds the name, so this cheap byte test
    // only drops names that cannot match.
    const SubstringIndex filterIndex(QFile::encodeName(filterText));
    const LocalFiles::NameFilter filter { [&](QByteArrayView encodedName) { return filterIndex.contains(encodedName); },
        [&](const QString& name) { return filterText.contains(name); } };
    const QString prefix = folderText + QDir::separator();
    LocalFiles::listFiles(folderText, filter, [&](const LocalFiles::ListedFile& file) {
        result.entries.push_back(
            { prefix + file.name, file.name, file.size, FileStamp::fromUtcSeconds(file.modifiedUtcSeconds) });
        result.totalSize += file.size;
    });
}
} // namespace

CatalogScanResult CatalogScan::scan(const QString& folderText, const QString& filterText)
{
    CatalogScanResult result;
    if (!folderExists(folderText)) {
        result.folderMissing = true;
        return result;
    }
    listMatchingFiles(folderText, filterText, result);
    return result;
}

bool CatalogScan::folderExists(const QString& folderText)
{
    // Every character of the text reaches the system; an embedded NUL would name a shorter path.
    if (folderText.isEmpty() || folderText.contains(QChar(0)))
        return false;
    return LocalFiles::isFolder(folderText);
}

QString CatalogScan::caption(const CatalogEntry& entry)
{
    return entry.fileName + QStringLiteral(" от ") + entry.fileDate + QStringLiteral(" размер:")
        + QString::number(entry.fileSize / 1024) + QStringLiteral(" кбайт");
}

QString CatalogScan::fileStamp(const QString& fullPath)
{
    return FileStamp::read(fullPath);
}
