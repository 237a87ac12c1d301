/*
 * Supplies tests with repeatable input: seeded bytes, files written from them or other content,
 * and stored fuzz seeds.
 */
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <stdexcept>

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The same seed gives the same bytes; each takes the low 8 bits of one draw.
    QRandomGenerator generator(seed);
    for (auto& b : bytes)
        b = char(generator.generate() & 0xFF);
    return bytes;
}

QString writeTestFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // WriteOnly alone empties an existing file in Qt.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
    return path;
}

QList<QByteArray> fuzzSeeds(const QString& target)
{
    QDir folder(QStringLiteral(FUZZ_CORPUS_DIR "/") + target);
    QList<QByteArray> seeds;
    // Sorted by name for a steady order; a missing folder gives an empty list.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read fuzz seed " + file.fileName().toStdString());
        seeds.append(file.readAll());
    }
    return seeds;
}
