/*
 * Formats GUIDs as braced upper-case text and checks text against that form.
 */
#include "guid.h"

#include <QRegularExpression>

namespace tessaro {

QString GuidText(const QUuid &guid)
{
    return guid.toString(QUuid::WithBraces).toUpper();
}

QString NewGuidText()
{
    return GuidText(QUuid::createUuid());
}

bool IsGuidText(const QString &text)
{
    // Anchored at both ends, so surrounding text fails.
    static const QRegularExpression pattern(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return pattern.match(text).hasMatch();
}

} // namespace tessaro
