#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessaro {

// The limits of one download. The defaults are the program's; tests shorten them.
struct TDownloadLimits
{
    int ConnectTimeoutMs = 3000;
    // "No data for this long" ends the transfer; a slow download that keeps receiving is never cut.
    int ResponseTimeoutMs = 30000;
    int MaxRedirects = 5;
};

// GET address into memory. Only a final 200 counts: then the body is decoded (byte-order mark,
// else the ANSI code page) into lines. Transport failures raise EHttpError with the client's text,
// and so does a body longer than the "Limits/CatalogueMaxBytes" setting (it is the catalogue's
// reader), as soon as that many bytes have arrived.
bool DownloadToStrings(const QString &address, QStringList &lines, const TDownloadLimits &limits = {});

// GET address into fileName, created (or emptied) before the request and written whatever the
// status. The body goes to disk as it arrives. True only for a final 200. Transport failures
// raise EHttpError (the file stays on disk); a file that cannot be created or written raises
// EInOutError.
bool DownloadToFile(const QString &address, const QString &fileName, const TDownloadLimits &limits = {});

// A text body: UTF-8 or UTF-16 (either order) when it starts with that byte-order mark,
// otherwise the ANSI code page.
QString DecodeText(const QByteArray &bytes);
// Lines ending at CR, LF or CR LF; a break after the last line adds no empty line.
QStringList SplitLines(const QString &text);

} // namespace tessaro
