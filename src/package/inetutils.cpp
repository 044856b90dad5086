/*
 * Downloads over HTTP into memory or into a file, copies local files with a hash, and turns text
 * bodies into lines. Every request is built by MakeRequest from TDownloadLimits, so an offline run
 * fails there, before any connection, with the EHttpError an unreachable server gives. File
 * downloads and copies stream through TFileSink, which gathers chunks into 1 MiB writes and passes
 * each written buffer to TBackgroundSha256, so the resulting hash covers exactly the bytes sent to
 * disk. The settings reader, the address tests and the text decoding are standalone helpers.
 */
#include "inetutils.h"

#include "net/httpclient.h"
#include "util/codepage.h"
#include "util/displaytext.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/jsonread.h"
#include "util/settings.h"
#include "util/sha256.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace tessaro {
namespace {

THttpRequest MakeRequest(const QString &address, const TDownloadLimits &limits, const TDownloadExtras &extras = {})
{
    // An offline run asks no server: the caller takes its kept copy as if the server were down.
    if (limits.KeptCopyOnly)
        throw EHttpError(QStringLiteral("The run is offline: %1 is not requested").arg(DisplayUrl(address)), false,
                         false, false, true);
    THttpRequest request;
    request.Method = "GET";
    request.Url = address;
    request.UserAgent = "Mozilla/5.0";
    request.ConnectTimeoutMs = limits.ConnectTimeoutMs;
    // The "no data for this long" limit becomes the client's low-speed timeout.
    request.LowSpeedTimeoutMs = limits.ResponseTimeoutMs;
    request.MinBytesPerSecond = limits.MinBytesPerSecond;
    request.SlowMs = limits.SlowMs;
    request.MaxRedirects = limits.MaxRedirects;
    request.Headers = extras.Headers;
    request.OnProgress = extras.OnProgress;
    return request;
}

// The hash is computed by the caller, from memory or from the sink, depending on where the body
// went.
TDownloadResult ResultOf(const THttpResponse &response, const QString &sha256)
{
    return {response.Status, response.Header("ETag"), response.Header("Last-Modified"), sha256};
}

// Read from a file being copied: small enough to stay in the core's cache on its way to the sink.
constexpr qint64 CopyBlock = 128 << 10;

// Collects the body in a large buffer so the disk sees few big writes, not one per network chunk.
class TFileSink
{
public:
    // What is written goes on to hash, which digests it on its own thread.
    TFileSink(QFile &file, TBackgroundSha256 &hash)
        : FFile(file)
        , FHash(hash)
    {
        FBuffer.reserve(BufferSize);
    }

    // Large chunks are written only after a flush, so bytes reach the file and the hash in arrival
    // order. With 900 KiB buffered, a 200 KiB chunk first flushes the 900 KiB and is then
    // buffered; a 2 MiB chunk flushes the buffer and is then written straight away. False stops
    // the transfer.
    bool Append(const char *data, size_t size)
    {
        if (FBuffer.size() + size > BufferSize && !Flush())
            return false;
        if (size >= BufferSize) {
            // The chunk is copied because the hash takes ownership, while data belongs to the
            // caller.
            FHash.Exchange(std::vector<char>(data, data + size));
            return Write(data, size);
        }
        FBuffer.insert(FBuffer.end(), data, data + size);
        return true;
    }

    bool Flush()
    {
        if (FBuffer.empty())
            return true;
        const bool ok = Write(FBuffer.data(), FBuffer.size());
        // The buffer is hashed even when its write failed. The vector Exchange returns is cleared
        // and reserved again for the next chunks.
        FBuffer = FHash.Exchange(std::move(FBuffer));
        FBuffer.clear();
        FBuffer.reserve(BufferSize);
        return ok;
    }

    const std::optional<QString> &Error() const { return FError; }

private:
    static constexpr size_t BufferSize = 1 << 20;

    // FError holds the most recent write failure.
    bool Write(const char *data, size_t size)
    {
        if (!WriteAll(FFile, data, qint64(size))) {
            FError = FFile.errorString();
            return false;
        }
        return true;
    }

    QFile &FFile;
    TBackgroundSha256 &FHash;
    std::vector<char> FBuffer;
    std::optional<QString> FError;
};

EInOutError WriteError(const QString &fileName, const QString &reason)
{
    return EInOutError(QStringLiteral("Cannot write the file %1: %2").arg(fileName, reason));
}

// Truncate empties an existing file, so no stale tail survives a shorter body.
void OpenForSink(QFile &file)
{
    // Unbuffered: the sink already gathers the bytes into large writes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot create the file %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

// Each value is capped: a rate of 5000000000 becomes 1073741824, and 100000 seconds become
// 86400000 ms, which fits an int. Non-numeric or non-positive values keep the defaults.
TDownloadLimits DownloadLimits(const TProgramSettings &settings)
{
    TDownloadLimits limits;
    bool ok = false;
    if (const qint64 rate = settings.Value(NetMinBytesPerSecondKey).toLongLong(&ok); ok && rate > 0)
        limits.MinBytesPerSecond = std::min<qint64>(rate, qint64(1) << 30);
    // Whole seconds, bounded so that the milliseconds fit.
    if (const qint64 seconds = settings.Value(NetSlowSecondsKey).toLongLong(&ok); ok && seconds > 0)
        limits.SlowMs = int(std::min<qint64>(seconds, 24 * 3600) * 1000);
    return limits;
}

bool IsLocalAddress(const QString &address)
{
    // "C:/pkg" parses with the one-letter scheme "C", so drive-letter paths count as local; any
    // other named scheme except file does not.
    const QString scheme = QUrl(address).scheme();
    return scheme.isEmpty() || scheme.size() == 1 || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

QString LocalPathOf(const QString &address)
{
    const QUrl url(address);
    // A drive-letter path is returned as given.
    return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 ? url.toLocalFile() : address;
}

// The byte-order marks are tested before anything else; text without one is always read in the
// ANSI code page, even when it is UTF-8.
QString DecodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const auto encoding = bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        return decoder.decode(bytes.mid(2));
    }
    return FromAnsi(bytes);
}

// "a\r\nb\n\nc" gives "a", "b", "", "c"; "a\n" gives only "a"; empty text gives no lines.
QStringList SplitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TDownloadResult DownloadBytes(const QString &address, QByteArray &body, const TDownloadLimits &limits,
                              const TDownloadExtras &extras)
{
    THttpRequest request = MakeRequest(address, limits, extras);
    request.MaxBodyBytes = limits.MaxBodyBytes;
    THttpResponse response = HttpPerform(request);
    body = std::move(response.Body);
    // The body is kept and hashed whatever the status, so callers can inspect an error page.
    return ResultOf(response, Sha256Hex(body));
}

bool DownloadToStrings(const QString &address, QStringList &lines, const TDownloadLimits &limits)
{
    // lines is cleared first, so a failure leaves no lines.
    lines.clear();
    QByteArray body;
    if (DownloadBytes(address, body, limits, {}).Status != 200)
        return false;
    lines = SplitLines(DecodeText(body));
    return true;
}

bool DownloadToFile(const QString &address, const QString &fileName, const TDownloadLimits &limits)
{
    return DownloadFile(address, fileName, limits, {}).Status == 200;
}

TDownloadResult DownloadFile(const QString &address, const QString &fileName, const TDownloadLimits &limits,
                             const TDownloadExtras &extras)
{
    QFile file(fileName);
    // The file is created before the request, so it exists even when the server cannot be reached.
    OpenForSink(file);

    TBackgroundSha256 hash;
    TFileSink sink(file, hash);
    THttpRequest request = MakeRequest(address, limits, extras);
    request.MaxBodyBytes = limits.MaxFileBytes;
    // A failed write returns false and cancels the transfer.
    request.OnBody = [&sink](const char *data, size_t size) {
        return sink.Append(data, size);
    };

    THttpResponse response;
    try {
        response = HttpPerform(request);
    } catch (const EHttpError &) {
        // Keep what arrived before the failure, as the caller may want to look at it.
        sink.Flush();
        if (sink.Error())
            throw WriteError(fileName, *sink.Error());
        throw;
    }
    if (!sink.Flush())
        throw WriteError(fileName, *sink.Error());
    // Closing is checked as well, because a failure can surface only at close.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw WriteError(fileName, file.errorString());
    return ResultOf(response, hash.HexResult());
}

std::optional<QString> CopyFileHashed(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    return CopyFileHashed(in, to);
}

std::optional<QString> CopyFileHashed(QFile &in, const QString &to)
{
    QFile out(to);
    OpenForSink(out);
    TBackgroundSha256 hash;
    TFileSink sink(out, hash);
    // A 128 KiB block is an eighth of the sink's buffer, so eight reads make up one disk write.
    std::vector<char> block(CopyBlock);
    try {
        for (;;) {
            // An interrupt is checked before each block, so a stop takes effect within one block.
            StopIfInterrupted();
            const qint64 got = in.read(block.data(), qint64(block.size()));
            // A read error removes the partial copy and reports it as nothing, just as when from
            // cannot be opened.
            if (got < 0) {
                sink.Flush();
                out.remove();
                return std::nullopt;
            }
            if (got == 0)
                break;
            if (!sink.Append(block.data(), size_t(got)))
                throw WriteError(to, *sink.Error());
        }
    } catch (const EAbort &) {
        sink.Flush();
        out.remove();
        throw;
    }
    if (!sink.Flush())
        throw WriteError(to, *sink.Error());
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw WriteError(to, out.errorString());
    return hash.HexResult();
}

} // namespace tessaro
