#pragma once

#include "catalog/CatalogEntry.h"

#include <QString>
#include <vector>

struct CatalogScanResult {
    bool folderMissing = false;
    std::vector<CatalogEntry> entries; // in the order the directory listing gives them
    qint64 totalSize = 0; // sum of the listed sizes
};

// Lists the files of a folder whose names occur in the filter text.
//
// The folder text is used exactly as typed. A file is listed when its whole name occurs anywhere in the filter text
// (case-sensitive); folders, links to folders and special files (pipes, sockets, devices) never are, hidden files
// are. Names that the file-name encoding cannot represent are left out, since the upload could not open them again.
class CatalogScan
{
public:
    static CatalogScanResult scan(const QString& folderText, const QString& filterText);
    // The caption of an upload-list entry: name, " от ", stamp, " размер:", size in KiB, " кбайт".
    static QString caption(const CatalogEntry& entry);
    // The last-write stamp of a file, or "0".
    static QString fileStamp(const QString& fullPath);
    // Whether the text names an existing folder; links are followed.
    static bool folderExists(const QString& folderText);
};
