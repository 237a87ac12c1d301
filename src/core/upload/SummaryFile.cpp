#include "upload/SummaryFile.h"

#include "base/LocalFiles.h"

#include <QDir>
#include <cstdio>

QString SummaryFile::notWrittenText(const QString& path, const QString& reason)
{
    return QStringLiteral("Сводка выгрузки %1 не записана: %2").arg(QDir::toNativeSeparators(path), reason);
}

std::optional<QString> SummaryFile::write(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return notWrittenText(path, QStringLiteral("Неверное имя файла."));
    if (const std::optional<QString> reason = LocalFiles::replacePrivateFile(path, bytes))
        return notWrittenText(path, *reason);
    return std::nullopt;
}

std::optional<QString> SummaryFile::writeStandardOutput(const QByteArray& bytes)
{
    const bool written
        = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) == std::size_t(bytes.size());
    if (std::fflush(stdout) != 0 || !written) {
        std::clearerr(stdout);
        return QStringLiteral("Сводка выгрузки не выведена: стандартный вывод закрыт или недоступен.");
    }
    return std::nullopt;
}
