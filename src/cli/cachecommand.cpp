/*
 * Carries out the cache command. "clear" empties the package cache and reports the outcome. Any
 * other action lists the kept entries, then a count and total. With an event writer, out receives
 * only JSON events, and the text meant for people moves to err.
 */
#include "cachecommand.h"

#include "cli/clioptions.h"
#include "cli/jsonevents.h"
#include "package/packagecache.h"
#include "util/displaytext.h"
#include "util/downloadprogress.h"

#include <QDir>

namespace tessaro {
namespace {

std::string IsoTime(const QDateTime &time)
{
    // Converted to UTC first, so every time in the JSON carries the same zone marker whatever the
    // local zone.
    return U8(time.toUTC().toString(Qt::ISODate));
}

} // namespace

int RunCacheCommand(TPackageCache &cache, const QString &action, QTextStream &out, QTextStream &err,
                    TJsonEventWriter *events)
{
    const QString folder = QDir::toNativeSeparators(cache.Folder());
    // Only "clear" is matched here; any other action falls through to the listing.
    if (action == QStringLiteral("clear")) {
        const bool cleared = cache.Clear();
        const QString said = cleared
            ? QStringLiteral("Cache cleared: ") + folder
            : QStringLiteral("the cache folder ") + folder + QStringLiteral(" could not be emptied");
        // A failure always goes to err with an "error: " prefix. A success goes to out, or to err
        // when out is reserved for JSON.
        if (!cleared)
            err << "error: " << said << Qt::endl;
        else
            (events ? err : out) << said << Qt::endl;
        if (events)
            events->MessageShown(cleared ? TMsgKind::Information : TMsgKind::Error, said);
        // Exit status 0, or TExitStatus::CacheFailed when the folder could not be emptied.
        return cleared ? 0 : int(TExitStatus::CacheFailed);
    }
    const QList<TCacheEntry> entries = cache.Entries();
    qint64 total = 0;
    // Sizes are added before the JSON branch's continue, so the "cache" event's byte total counts
    // every entry.
    for (const TCacheEntry &entry : entries) {
        total += entry.Size;
        if (events) {
            events->Write("cache-entry",
                          {{"url", U8(DisplayUrl(entry.Url))},
                           {"size", entry.Size},
                           {"sha256", U8(entry.Sha256)},
                           {"stored", IsoTime(entry.Stored)},
                           {"used", IsoTime(entry.Used)}});
            continue;
        }
        // Local time, size, digest and display address on one line.
        out << entry.Stored.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")) << "  "
            << ByteSizeText(entry.Size) << "  " << entry.Sha256 << "  " << TerminalText(DisplayUrl(entry.Url))
            << Qt::endl;
    }
    // The closing summary: the entry count, bytes used, the cache's limit and its folder.
    if (events)
        events->Write(
            "cache",
            {{"entries", entries.size()}, {"bytes", total}, {"max_bytes", cache.MaxBytes()}, {"folder", U8(folder)}});
    else
        out << entries.size() << " cached, " << ByteSizeText(total) << " of " << ByteSizeText(cache.MaxBytes())
            << " in " << folder << Qt::endl;
    return 0;
}

} // namespace tessaro
