#pragma once

#include <QString>

// One file of the local folder listed for upload: what the scan finds, an upload-list entry carries and the upload
// sends.
struct CatalogEntry {
    QString fullName; // folder text + separator + file name: the path the upload opens
    QString fileName; // bare name, also the remote name
    qint64 fileSize = 0; // as the scan found it; the progress percentages follow it
    // "DD.MM.YYYY HH:MM" in local time, or "0" when the stamp cannot be read; the upload needs none.
    QString fileDate {};
};
