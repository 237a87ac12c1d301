#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reproducible pseudo-random content of the given size.
QByteArray randomBytes(qsizetype size, quint32 seed = 20240611);

// Writes `content` to `name` in `folder` and returns the full path.
QString writeTestFile(const QString& folder, const QString& name, const QByteArray& content);
