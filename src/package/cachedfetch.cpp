#include "cachedfetch.h"

#include "net/httpclient.h"
#include "packagecache.h"
#include "util/displaytext.h"
#include "util/errors.h"
#include "util/logport.h"
#include "util/sha256.h"

#include <QFile>
#include <QFileInfo>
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

void LogAnswer(const TPackageCache &cache, const QString &url, const TDownloadResult &result, qint64 size)
{
    if (ILog *log = cache.Log()) {
        const QString line = QStringLiteral("GET %1: HTTP %2").arg(DisplayUrl(url)).arg(result.Status);
        if (result.Status == 200)
            log->Info(line + QStringLiteral(", %1 bytes, SHA-256 %2").arg(size).arg(result.Sha256));
        else
            log->Info(line);
    }
}

void LogLine(const TPackageCache &cache, const QString &line, bool error = false)
{
    if (ILog *log = cache.Log())
        error ? log->Error(line) : log->Info(line);
}

// The one flow of both fetches. download runs the request with the extras given; take puts the
// kept content where the caller wants it and says whether it is the content stored, checking its
// size and SHA-256 on the way so that a kept copy is read once; keep stores what a 200 brought.
// check (when given) judges the content, kept or received, before it is kept or taken; received
// is the length of what a 200 brought.
TFetchResult Fetch(TPackageCache &cache, const QString &url, const TFetchProgress &progress,
                   const std::function<TDownloadResult(const TDownloadExtras &)> &download,
                   const std::function<bool(const QString &content, const TCacheEntry &kept)> &take,
                   const std::function<void(TPackageCache &, const TDownloadResult &)> &keep,
                   const TContentCheck &check, const std::function<qint64()> &received)
{
    cache.Refresh();
    std::optional<TCacheEntry> kept = cache.Find(url);
    const auto useKept = [&](TFetchSource source) -> std::optional<TFetchResult> {
        if (!take(cache.ContentPath(url), *kept)) {
            // The copy went bad on disk: it is of no use to any run.
            cache.Remove(url);
            kept.reset();
            return std::nullopt;
        }
        if (check)
            check(kept->Size, kept->Sha256);
        cache.Touch(url);
        LogLine(cache,
                QStringLiteral("GET %1: the kept copy is taken (%2), %3 bytes, SHA-256 %4")
                    .arg(DisplayUrl(url),
                         source == TFetchSource::Offline ? QStringLiteral("the server is out of reach")
                                                         : QStringLiteral("not modified"))
                    .arg(kept->Size)
                    .arg(kept->Sha256));
        return TFetchResult {true, source, kept->Stored, kept->Sha256};
    };

    TDownloadResult result;
    try {
        result = download(Conditional(kept, progress));
        LogAnswer(cache, url, result, received());
    } catch (const EHttpError &e) {
        LogLine(cache, QStringLiteral("GET %1 failed: %2").arg(DisplayUrl(url), e.Message()), true);
        if (e.Cancelled())
            throw EDownloadCancelled();
        // Only a server that could not be reached at all leaves the kept copy to work from; one
        // that answered, however badly (too much, too slowly), did answer.
        if (kept && e.Unreachable()) {
            if (std::optional<TFetchResult> taken = useKept(TFetchSource::Offline))
                return *taken;
        }
        throw EDownloadError(e.Message(), e.TooLarge(), e.Unreachable());
    }
    if (result.Status == 304 && kept) {
        if (std::optional<TFetchResult> taken = useKept(TFetchSource::Confirmed))
            return *taken;
        // The content comes again in full.
        try {
            result = download(Conditional(kept, progress));
            LogAnswer(cache, url, result, received());
        } catch (const EHttpError &e) {
            LogLine(cache, QStringLiteral("GET %1 failed: %2").arg(DisplayUrl(url), e.Message()), true);
            if (e.Cancelled())
                throw EDownloadCancelled();
            throw EDownloadError(e.Message(), e.TooLarge(), e.Unreachable());
        }
    }
    if (result.Status != 200)
        return {};
    if (check)
        check(received(), result.Sha256);
    keep(cache, result);
    return {true, TFetchSource::Server, {}, result.Sha256};
}

} // namespace

TFetchResult FetchFile(TPackageCache &cache, const QString &url, const QString &fileName, const TDownloadLimits &limits,
                       const TFetchProgress &progress, const TContentCheck &check)
{
    return Fetch(
        cache, url, progress,
        [&](const TDownloadExtras &extras) { return DownloadFile(url, fileName, limits, extras); },
        [&](const QString &content, const TCacheEntry &kept) {
            QFile::remove(fileName);
            if (CopyFileHashed(content, fileName) == kept.Sha256 && QFileInfo(fileName).size() == kept.Size)
                return true;
            QFile::remove(fileName);
            return false;
        },
        [&](TPackageCache &cache, const TDownloadResult &result) {
            cache.Store(url, fileName, result.Sha256, result.ETag, result.LastModified);
        },
        check, [&] { return QFileInfo(fileName).size(); });
}

TFetchResult FetchLines(TPackageCache &cache, const QString &url, QStringList &lines, const TDownloadLimits &limits,
                        const TContentCheck &check)
{
    lines.clear();
    QByteArray body;
    TFetchResult fetched = Fetch(
        cache, url, {}, [&](const TDownloadExtras &extras) { return DownloadBytes(url, body, limits, extras); },
        [&](const QString &content, const TCacheEntry &kept) {
            QFile file(content);
            // The size first: the kept entry's size was bounded when it was stored, the file's is not.
            if (!file.open(QIODevice::ReadOnly) || file.size() != kept.Size)
                return false;
            body = file.readAll();
            return body.size() == kept.Size && Sha256Hex(body) == kept.Sha256;
        },
        [&](TPackageCache &cache, const TDownloadResult &result) {
            cache.StoreBytes(url, body, result.Sha256, result.ETag, result.LastModified);
        },
        check, [&] { return qint64(body.size()); });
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
