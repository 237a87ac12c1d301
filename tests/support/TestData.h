#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Reproducible pseudo-random content of the given size.
QByteArray randomBytes(qsizetype size, quint32 seed = 20240611);

// Writes `content` to `name` in `folder` and returns the full path.
QString writeTestFile(const QString& folder, const QString& name, const QByteArray& content);

// The hand-written seed inputs of a fuzz target (fuzz/corpus/<target>/), so that the normal test run replays them.
QList<QByteArray> fuzzSeeds(const QString& target);
