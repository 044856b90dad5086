#pragma once

#include <QString>
#include <QTextStream>

namespace tessaro {

class TPackageCache;

// "tessaro-cli cache list|clear": what the package cache keeps, and emptying it. The exit status:
// 0, or 14 when the cache could not be cleared.
int RunCacheCommand(TPackageCache &cache, const QString &action, QTextStream &out, QTextStream &err);

} // namespace tessaro
