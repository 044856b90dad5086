#pragma once

#include <QString>
#include <QUuid>

namespace tessaro {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, braces, upper case.
QString GuidText(const QUuid &guid);
QString NewGuidText();
inline const QString NilGuidText = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
// True for exactly the 38-character braced form (either letter case).
bool IsGuidText(const QString &text);

} // namespace tessaro
