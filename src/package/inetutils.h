#pragma once

#include "util/jsonread.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tessaro {

class TProgramSettings;

// The limits of one download. The defaults are the program's; tests shorten them.
struct TDownloadLimits
{
    int ConnectTimeoutMs = 3000;
    // "No data for this long" ends the transfer.
    int ResponseTimeoutMs = 30000;
    // The rate floor: a body arriving at fewer than MinBytesPerSecond on average over the last
    // SlowMs is cut (a server that drips its answer would hold the run for hours).
    qint64 MinBytesPerSecond = 1024;
    int SlowMs = 60000;
    int MaxRedirects = 5;
    // The largest body kept in memory (a catalogue): the transfer stops as soon as more arrives.
    qint64 MaxBodyBytes = TInputBound(TInputKind::Catalogue).MaxBytes;
    // The largest file a download writes (the length signed metadata lists for a package): the
    // transfer stops as soon as more arrives. 0: no bound.
    qint64 MaxFileBytes = 0;
    // The run is offline (its server was out of reach): no request is made, the download fails as
    // an unreachable server's would, and only a kept copy can be taken.
    bool KeptCopyOnly = false;
};

inline const QString NetMinBytesPerSecondKey = QStringLiteral("Net/MinBytesPerSecond");
inline const QString NetSlowSecondsKey = QStringLiteral("Net/SlowSeconds");
// The program's limits with the rate floor the settings hold ("Net/MinBytesPerSecond",
// "Net/SlowSeconds"; a value that is not a positive number keeps the default).
TDownloadLimits DownloadLimits(const TProgramSettings &settings);

// What a caller adds to a download: request headers (a conditional request's validators) and a
// progress callback (bytes so far, announced length or -1; false cancels the transfer).
struct TDownloadExtras
{
    QList<QPair<QByteArray, QByteArray>> Headers;
    std::function<bool(qint64 received, qint64 total)> OnProgress;
};

// The final answer of a download: its status, the validators it carried and the SHA-256 (hex) of
// the body as received.
struct TDownloadResult
{
    long Status = 0;
    QByteArray ETag;
    QByteArray LastModified;
    QString Sha256;
};

// GET address into memory. Only a final 200 counts: then the body is decoded (byte-order mark,
// else the ANSI code page) into lines. Transport failures raise EHttpError with the client's text,
// and so does a body longer than limits.MaxBodyBytes (it is the catalogue's reader), as soon as that
// many bytes have arrived.
bool DownloadToStrings(const QString &address, QStringList &lines, const TDownloadLimits &limits = {});

// GET address into fileName, created (or emptied) before the request and written whatever the
// status. The body goes to disk as it arrives. True only for a final 200. Transport failures
// raise EHttpError (the file stays on disk); a file that cannot be created or written raises
// EInOutError.
bool DownloadToFile(const QString &address, const QString &fileName, const TDownloadLimits &limits = {});

// DownloadToFile with extras, telling what the server answered.
TDownloadResult DownloadFile(const QString &address, const QString &fileName, const TDownloadLimits &limits,
                             const TDownloadExtras &extras);
// A bounded GET into body (the catalogue's bound), whatever the status; transport failures raise.
TDownloadResult DownloadBytes(const QString &address, QByteArray &body, const TDownloadLimits &limits,
                              const TDownloadExtras &extras);

// Copies from into to (created or emptied), hashing the bytes on a second thread as they are
// written: the SHA-256 of the copy in lower-case hex, or nothing when from cannot be read (to is
// then removed). A file to that cannot be created or written raises EInOutError.
// The same from a file already open for reading (read from where it stands). Both stop with
// EAbort, removing to, when an interrupt is requested (StopIfInterrupted).
std::optional<QString> CopyFileHashed(const QString &from, const QString &to);
std::optional<QString> CopyFileHashed(QFile &in, const QString &to);

// A location the user gave that names a file on this machine: a plain path or a file:// address
// (a drive letter counts as a path). Only http and https are fetched over the network.
bool IsLocalAddress(const QString &address);
// The file a local address names.
QString LocalPathOf(const QString &address);

// A text body: UTF-8 or UTF-16 (either order) when it starts with that byte-order mark,
// otherwise the ANSI code page.
QString DecodeText(const QByteArray &bytes);
// Lines ending at CR, LF or CR LF; a break after the last line adds no empty line.
QStringList SplitLines(const QString &text);

} // namespace tessaro
