#include "catalog/CatalogScan.h"

#include "catalog/FileStamp.h"
#include "catalog/SubstringIndex.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#else
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace
{
#ifdef Q_OS_WIN
void listMatchingFiles(const QString& folderText, const QString& filterText, CatalogScanResult& result)
{
    const QString prefix = folderText + QDir::separator();
    // No sorting flag: entries come in the order the system lists them.
    QDirIterator it(folderText, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (!filterText.contains(name))
            continue;
        const qint64 seconds = info.lastModified().toSecsSinceEpoch();
        result.entries.push_back({ prefix + name, name, FileStamp::fromUtcSeconds(seconds), info.size() });
        result.totalSize += info.size();
    }
}
#else
// A raw directory read: folders of many thousands of files are common, and only the few names that occur in the
// filter text are ever stat'ed or turned into strings.
void listMatchingFiles(const QString& folderText, const QString& filterText, CatalogScanResult& result)
{
    const QByteArray filterBytes = QFile::encodeName(filterText);
    if (filterBytes.isEmpty())
        return;
    DIR* dir = ::opendir(QFile::encodeName(folderText).constData());
    if (dir == nullptr)
        return;
    const SubstringIndex filterIndex(filterBytes);
    const int dirFd = ::dirfd(dir);
    const QString prefix = folderText + QDir::separator();
    while (const dirent* ent = ::readdir(dir)) {
        if (ent->d_type == DT_DIR)
            continue;
        const size_t length = std::strlen(ent->d_name);
        const QByteArrayView rawName(ent->d_name, qsizetype(length));
        // The encoded filter holds the encoded name whenever the filter text holds the name, so this cheap byte
        // test only drops names that cannot match.
        if (!filterIndex.contains(rawName))
            continue;
        const QString name = QFile::decodeName(rawName.toByteArray());
        // A name that does not decode cleanly would be encoded back to other bytes and could not be opened.
        if (QFile::encodeName(name) != rawName || !filterText.contains(name))
            continue;
        struct stat st;
        // Follows links: a link to a file is listed as that file, a dangling one or a link to a folder is not.
        // Pipes and devices are left out, since reading one for the upload could block forever.
        if (::fstatat(dirFd, ent->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        result.entries.push_back({ prefix + name, name, FileStamp::fromUtcSeconds(st.st_mtim.tv_sec), st.st_size });
        result.totalSize += st.st_size;
    }
    ::closedir(dir);
}
#endif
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
#ifdef Q_OS_WIN
    return QFileInfo(folderText).isDir();
#else
    struct stat st;
    return ::stat(QFile::encodeName(folderText).constData(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

QString CatalogScan::caption(const CatalogEntry& entry)
{
    return entry.fileName + QStringLiteral(" от ") + entry.fileDate + QStringLiteral(" размер:")
        + QString::number(entry.fileSize / 1024) + QStringLiteral(" кбайт");
}

QString CatalogScan::missingFolderText(const QString& folderText)
{
    return QStringLiteral("Каталог ") + folderText + QStringLiteral(" не существует, проверти настройки!");
}

QString CatalogScan::fileStamp(const QString& fullPath)
{
    return FileStamp::read(fullPath);
}
