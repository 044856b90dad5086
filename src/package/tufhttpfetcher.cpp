#include "tufhttpfetcher.h"

#include "net/httpclient.h"

namespace tessaro {

THttpTufFetcher::THttpTufFetcher(QString base, TDownloadLimits limits)
    : FBase(std::move(base))
    , FLimits(limits)
{ }

std::optional<QByteArray> THttpTufFetcher::Fetch(const QString &path, qint64 maxLength)
{
    const QString address = FBase + path;
    TDownloadLimits limits = FLimits;
    limits.MaxBodyBytes = maxLength;
    QByteArray body;
    TDownloadResult result;
    try {
        result = DownloadBytes(address, body, limits, {});
    } catch (const EHttpError &e) {
        if (e.TooLarge())
            throw ETrustError(TTrustFailure::WrongLength,
                              QStringLiteral("Файл %1 длиннее допустимых %2 байт: такие метаданные не принимаются.")
                                  .arg(path)
                                  .arg(maxLength));
        if (e.Unreachable() || e.Cancelled() || e.TooSlow())
            throw;
        // The server was reached and its answer broke off: that is no reason to go offline.
        throw ETrustError(TTrustFailure::Malformed,
                          QStringLiteral("Сервер ответил на запрос %1, но ответ не получен целиком (%2): "
                                         "подлинность проверить нельзя.")
                              .arg(path, e.Message()));
    }
    if (result.Status == 200)
        return body;
    if (result.Status == 404 || result.Status == 410)
        return std::nullopt;
    // Not "unsigned": a server that will not give the metadata out is refused.
    throw ETrustError(
        TTrustFailure::MetadataMissing,
        QStringLiteral("Сервер не отдал %1 (ответ %2): подлинность проверить нельзя.").arg(path).arg(result.Status));
}

} // namespace tessaro
