/*
 * Builds Tahoma and Courier New fonts sized either in pixels or in points, each given a style
 * hint, sans-serif or typewriter, that steers Qt's choice of substitute family.
 */
#include "uifonts.h"

namespace tessaro {
namespace {

QFont Family(const QString &family, QFont::StyleHint hint)
{
    QFont font(family);
    font.setStyleHint(hint);
    return font;
}

} // namespace

QFont TahomaFont(int pixelSize)
{
    QFont font = Family(QStringLiteral("Tahoma"), QFont::SansSerif);
    // A pixel size replaces any point size; the pixel and point variants differ only in this unit.
    font.setPixelSize(pixelSize);
    return font;
}

QFont TahomaPointFont(int pointSize)
{
    QFont font = Family(QStringLiteral("Tahoma"), QFont::SansSerif);
    font.setPointSize(pointSize);
    return font;
}

QFont CourierFont(int pixelSize)
{
    QFont font = Family(QStringLiteral("Courier New"), QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    return font;
}

QFont CourierPointFont(int pointSize)
{
    QFont font = Family(QStringLiteral("Courier New"), QFont::TypeWriter);
    font.setPointSize(pointSize);
    return font;
}

} // namespace tessaro
