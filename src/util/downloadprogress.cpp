/*
 * Formats download progress and derives rate and time left. A TDownloadMeter is made with the tick
 * at which the download starts, and Update is fed each byte count with the current tick.
 * WorthShowing, given Update's result, keeps what was last shown and decides whether a redraw is
 * due.
 */
#include "downloadprogress.h"

namespace tessaro {

QString ByteSizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    // Units step at 1024: 1536 bytes give "1 КБ" by integer division, and 1572864 bytes give "1.5
    // МБ".
    if (bytes < KiB)
        return QStringLiteral("%1 Б").arg(bytes);
    if (bytes < KiB * KiB)
        return QStringLiteral("%1 КБ").arg(bytes / KiB);
    if (bytes < KiB * KiB * KiB)
        return QStringLiteral("%1 МБ").arg(double(bytes) / double(KiB * KiB), 0, 'f', 1);
    return QStringLiteral("%1 ГБ").arg(double(bytes) / double(KiB * KiB * KiB), 0, 'f', 1);
}

QString DownloadProgressText(const TDownloadProgress &progress)
{
    QString text = ByteSizeText(progress.Received);
    if (progress.Total >= 0)
        text += QStringLiteral(" из ") + ByteSizeText(progress.Total);
    if (progress.BytesPerSecond > 0)
        text += QStringLiteral(", ") + ByteSizeText(progress.BytesPerSecond) + QStringLiteral("/с");
    if (progress.SecondsLeft >= 0)
        text += QStringLiteral(", осталось %1:%2")
                    .arg(progress.SecondsLeft / 60)
                    .arg(progress.SecondsLeft % 60, 2, 10, QLatin1Char('0'));
    return text;
}

TDownloadMeter::TDownloadMeter(quint64 startTick)
    : FStart(startTick)
{ }

TDownloadProgress TDownloadMeter::Update(qint64 received, qint64 total, quint64 nowTick)
{
    TDownloadProgress progress;
    progress.Received = received;
    progress.Total = total;
    // A tick before the start counts as no time elapsed, rather than wrapping the unsigned
    // difference.
    const quint64 elapsed = nowTick > FStart ? nowTick - FStart : 0;
    // Less than half a second says nothing reliable about the rate.
    if (elapsed >= 500 && received > 0) {
        progress.BytesPerSecond = qint64(double(received) * 1000.0 / double(elapsed));
        if (total >= received && progress.BytesPerSecond > 0)
            progress.SecondsLeft = (total - received + progress.BytesPerSecond - 1) / progress.BytesPerSecond;
    }
    return progress;
}

bool TDownloadMeter::WorthShowing(const TDownloadProgress &progress, quint64 nowTick)
{
    const bool done = progress.Total >= 0 && progress.Received >= progress.Total;
    // -1 when the total is unknown or zero, and FLastTenth starts at -1, so such progress never
    // counts as a new tenth.
    const int tenth = progress.Total > 0 ? int(progress.Received * 10 / progress.Total) : -1;
    // The first call always shows through FShown. Completion shows once through FDoneShown, and
    // otherwise a change of tenth or 200 ms since the last shown tick decides.
    const bool show = !FShown || (done && !FDoneShown) || tenth != FLastTenth || nowTick >= FLastShown + 200;
    if (show) {
        FShown = true;
        FDoneShown = FDoneShown || done;
        FLastShown = nowTick;
        FLastTenth = tenth;
    }
    return show;
}

} // namespace tessaro
