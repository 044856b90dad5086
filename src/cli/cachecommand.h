#pragma once

#include <QString>
#include <QTextStream>

namespace tessaro {

class TPackageCache;
class TJsonEventWriter;

// "tessaro-cli cache list|clear": what the package cache keeps, and emptying it. The exit status:
// 0, or 14 when the cache could not be cleared. With events (--json) out gets only events: a
// "cache-entry" per kept file, then "cache"; messages go to err and as "message" events.
// Addresses are shown as DisplayUrl shows them.
int RunCacheCommand(TPackageCache &cache, const QString &action, QTextStream &out, QTextStream &err,
                    TJsonEventWriter *events = nullptr);

} // namespace tessaro
