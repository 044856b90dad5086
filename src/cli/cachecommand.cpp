#include "cachecommand.h"

#include "cli/terminalui.h"
#include "package/packagecache.h"

#include <QDir>

namespace tessaro {

int RunCacheCommand(TPackageCache &cache, const QString &action, QTextStream &out, QTextStream &err)
{
    const QString folder = QDir::toNativeSeparators(cache.Folder());
    if (action == QStringLiteral("clear")) {
        if (!cache.Clear()) {
            err << "error: the cache folder " << folder << " could not be emptied" << Qt::endl;
            return 14;
        }
        out << "Cache cleared: " << folder << Qt::endl;
        return 0;
    }
    const QList<TCacheEntry> entries = cache.Entries();
    qint64 total = 0;
    for (const TCacheEntry &entry : entries) {
        total += entry.Size;
        out << entry.Stored.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")) << "  "
            << ByteSizeText(entry.Size) << "  " << entry.Sha256 << "  " << TerminalText(entry.Url) << Qt::endl;
    }
    out << entries.size() << " cached, " << ByteSizeText(total) << " of " << ByteSizeText(cache.MaxBytes()) << " in "
        << folder << Qt::endl;
    return 0;
}

} // namespace tessaro
