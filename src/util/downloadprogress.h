#pragma once

#include <QString>
#include <QtGlobal>

namespace tessaro {

// Where a download stands, as both front ends show it.
struct TDownloadProgress
{
    qint64 Received = 0;
    qint64 Total = -1; // the length the server announced; -1 when it announced none
    qint64 BytesPerSecond = 0; // since the download started; 0 until a rate can be told
    qint64 SecondsLeft = -1; // -1 when it cannot be told
};

// "1.5 МБ из 4.0 МБ, 850 КБ/с, осталось 0:03"; the parts that are not known are left out.
QString DownloadProgressText(const TDownloadProgress &progress);
// "512 Б", "850 КБ", "1.5 МБ", "2.1 ГБ".
QString ByteSizeText(qint64 bytes);

// Turns the bytes received into rate and time left, against a millisecond clock, and says when a
// change is worth showing (a tenth more of the total, or a fifth of a second later).
class TDownloadMeter
{
public:
    explicit TDownloadMeter(quint64 startTick);
    TDownloadProgress Update(qint64 received, qint64 total, quint64 nowTick);
    // True for the first update, the last one, a new tenth of the total or 200 ms since the last shown.
    bool WorthShowing(const TDownloadProgress &progress, quint64 nowTick);

private:
    quint64 FStart;
    quint64 FLastShown = 0;
    int FLastTenth = -1;
    bool FShown = false;
    bool FDoneShown = false;
};

} // namespace tessaro
