#include "ui/FormFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace
{
// Looks the names up in the list of installed families rather than asking for each by name, which would make
// the font system resolve aliases for every missing one.
QString firstInstalled(const QStringList& families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return families.front();
}

QFont elevenPixels(const QString& family)
{
    QFont font(family);
    font.setPixelSize(11);
    return font;
}
} // namespace

QFont FormFont::form()
{
    static const QString family = firstInstalled({ QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
        QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans") });
    return elevenPixels(family);
}

QFont FormFont::link()
{
    static const QString family
        = firstInstalled({ QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans") });
    return elevenPixels(family);
}
