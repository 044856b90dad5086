#include "fileutils.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tessaro {

QString GetFileVersionText(const QString &path)
{
    const QString self = QCoreApplication::applicationFilePath();
    if (path.isEmpty() || self.isEmpty())
        return {};
    if (QFileInfo(path).canonicalFilePath() != QFileInfo(self).canonicalFilePath())
        return {};
    return QStringLiteral(TESSARO_VERSION_TEXT);
}

} // namespace tessaro
