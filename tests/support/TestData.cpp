#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <stdexcept>

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (auto& b : bytes)
        b = char(generator.generate() & 0xFF);
    return bytes;
}

QString writeTestFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
    return path;
}
