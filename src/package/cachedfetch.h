#pragma once

// Downloads that go through the package cache: a conditional request when a copy is kept, the
// copy on 304 once its SHA-256 holds, and the copy when the server cannot be reached at all.

#include "inetutils.h"
#include "trustedfetch.h"
#include "util/errors.h"
#include "util/notice.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace tessaro {

class TPackageCache;

enum class TFetchSource {
    Server, // the server sent the content (or an error status)
    Confirmed, // the server answered 304 and the kept copy was taken
    Offline, // the server could not be reached; the kept copy was taken
};

struct TFetchResult
{
    bool Ok = false; // a final 200, or a kept copy taken
    TFetchSource Source = TFetchSource::Server;
    QDateTime CopyStored; // when the copy taken was downloaded (UTC); for Confirmed and Offline
    QString Sha256; // of the content taken, lower-case hex
};

// The bytes so far and the announced length (-1 when none); false cancels the download.
using TFetchProgress = std::function<bool(qint64 received, qint64 total)>;

// The download that cancelled at the user's wish; nothing of it is kept in the cache.
class EDownloadCancelled : public ENotice
{
public:
    EDownloadCancelled()
        : ENotice(QStringLiteral("Загрузка отменена."))
    { }
};

// A download that failed for another reason, as the package side tells it, so that nothing above
// needs the HTTP client's own error: its message, and whether the server sent more than allowed.
class EDownloadError : public Exception
{
public:
    EDownloadError(QString message, bool tooLarge, bool unreachable = false)
        : Exception(std::move(message))
        , FTooLarge(tooLarge)
        , FUnreachable(unreachable)
    { }
    bool TooLarge() const { return FTooLarge; }
    // No connection to the server was made at all: it is out of reach, and said nothing.
    bool Unreachable() const { return FUnreachable; }

private:
    bool FTooLarge = false;
    bool FUnreachable = false;
};

// DownloadToFile through the cache. A kept copy whose digest fails is deleted and the content
// downloaded again in full. Transport failures without a verified copy raise EDownloadError with
// DownloadToFile's message (EDownloadCancelled when progress stopped it).
// check (when given) judges the content before it is kept or taken (the maker's signatures): what
// it raises passes through, and nothing new is kept.
TFetchResult FetchFile(TPackageCache &cache, const QString &url, const QString &fileName,
                       const TDownloadLimits &limits = {}, const TFetchProgress &progress = {},
                       const TContentCheck &check = {});
// DownloadToStrings through the cache, for the catalogue.
TFetchResult FetchLines(TPackageCache &cache, const QString &url, QStringList &lines,
                        const TDownloadLimits &limits = {}, const TContentCheck &check = {});

// The line a user is shown when a run works from a kept copy because the server is unreachable.
QString OfflineCopyText(const QDateTime &stored);

} // namespace tessaro
