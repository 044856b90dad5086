/*
 * Answers with the build's version only when path resolves, by canonical path, to the running
 * executable; any other or missing path gives empty text.
 */
#include "fileutils.h"

#include "tessaro/version.h"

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
    return QString::fromLatin1(TessaroVersion);
}

} // namespace tessaro
