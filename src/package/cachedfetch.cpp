#include "cachedfetch.h"

#include "net/httpclient.h"
#include "packagecache.h"
#include "util/errors.h"
#include "util/fileio.h"

#include <QFile>
#include <optional>

namespace tessaro {
namespace {

TDownloadExtras Conditional(const std::optional<TCacheEntry> &kept, const TFetchProgress &progress)
{
    TDownloadExtras extras;
    extras.OnProgress = progress;
    if (!kept)
        return extras;
    if (!kept->ETag.isEmpty())
        extras.Headers.append({"If-None-Match", kept->ETag});
    if (!kept->LastModified.isEmpty())
        extras.Headers.append({"If-Modified-Since", kept->LastModified});
    return extras;
}

// The one flow of both fetches. download runs the request with the extras given; take copies the
// kept content to where the caller wants it; keep stores what a 200 brought.
TFetchResult Fetch(TPackageCache &cache, const QString &url, const TFetchProgress &progress,
                   const std::function<TDownloadResult(const TDownloadExtras &)> &download,
                   const std::function<void(const QString &content)> &take,
                   const std::function<void(TPackageCache &, const TDownloadResult &)> &keep)
{
    cache.Refresh();
    std::optional<TCacheEntry> kept = cache.Find(url);
    const auto useKept = [&](TFetchSource source) {
        take(cache.ContentPath(url));
        cache.Touch(url);
        return TFetchResult {true, source, kept->Stored, kept->Sha256};
    };

    TDownloadResult result;
    try {
        result = download(Conditional(kept, progress));
    } catch (const EHttpError &e) {
        if (e.Cancelled())
            throw EDownloadCancelled();
        if (kept && cache.Verify(*kept))
            return useKept(TFetchSource::Offline);
        if (kept)
            cache.Remove(url); // a copy that fails its digest is of no use to any run
        throw;
    }
    if (result.Status == 304 && kept) {
        if (cache.Verify(*kept))
            return useKept(TFetchSource::Confirmed);
        // The copy went bad on disk: it goes, and the content comes again in full.
        cache.Remove(url);
        kept.reset();
        try {
            result = download(Conditional(kept, progress));
        } catch (const EHttpError &e) {
            if (e.Cancelled())
                throw EDownloadCancelled();
            throw;
        }
    }
    if (result.Status != 200)
        return {};
    keep(cache, result);
    return {true, TFetchSource::Server, {}, result.Sha256};
}

} // namespace

TFetchResult FetchFile(TPackageCache &cache, const QString &url, const QString &fileName, const TDownloadLimits &limits,
                       const TFetchProgress &progress)
{
    return Fetch(
        cache, url, progress,
        [&](const TDownloadExtras &extras) { return DownloadFile(url, fileName, limits, extras); },
        [&](const QString &content) {
            QFile::remove(fileName);
            QString error;
            if (!CopyWholeFile(content, fileName, error))
                throw EInOutError(QStringLiteral("Cannot create the file %1: %2").arg(fileName, error));
        },
        [&](TPackageCache &cache, const TDownloadResult &result) {
            cache.Store(url, fileName, result.Sha256, result.ETag, result.LastModified);
        });
}

TFetchResult FetchLines(TPackageCache &cache, const QString &url, QStringList &lines, const TDownloadLimits &limits)
{
    lines.clear();
    QByteArray body;
    TFetchResult fetched = Fetch(
        cache, url, {}, [&](const TDownloadExtras &extras) { return DownloadBytes(url, body, limits, extras); },
        [&](const QString &content) {
            QFile file(content);
            if (!file.open(QIODevice::ReadOnly))
                throw EInOutError(QStringLiteral("Cannot read the file %1: %2").arg(content, file.errorString()));
            body = file.readAll();
        },
        [&](TPackageCache &cache, const TDownloadResult &result) {
            cache.StoreBytes(url, body, result.Sha256, result.ETag, result.LastModified);
        });
    if (fetched.Ok)
        lines = SplitLines(DecodeText(body));
    return fetched;
}

QString OfflineCopyText(const QDateTime &stored)
{
    return QStringLiteral("Сервер недоступен: используется сохранённая копия пакета от %1.")
        .arg(stored.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
}

} // namespace tessaro
