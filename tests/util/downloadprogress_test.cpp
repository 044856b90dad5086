// What a download shows while it runs: the text, the rate and time left, and how often it is worth
// redrawing (off a terminal each shown update is a line).
#include "util/downloadprogress.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(DownloadProgress, TextTellsWhatIsKnown)
{
    constexpr qint64 MiB = 1024 * 1024;
    struct Case
    {
        TDownloadProgress Progress;
        const char *Text;
    };
    const Case cases[] = {
        {{0, -1, 0, -1}, "0 Б"},
        {{1536, -1, 0, -1}, "1 КБ"},
        {{3 * MiB / 2, 4 * MiB, 0, -1}, "1.5 МБ из 4.0 МБ"},
        {{3 * MiB / 2, 4 * MiB, 850 * 1024, 3}, "1.5 МБ из 4.0 МБ, 850 КБ/с, осталось 0:03"},
        {{MiB, -1, 512, -1}, "1.0 МБ, 512 Б/с"},
        {{0, 3 * 1024 * MiB, MiB, 3072}, "0 Б из 3.0 ГБ, 1.0 МБ/с, осталось 51:12"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DownloadProgressText(c.Progress), QString::fromUtf8(c.Text));
}

TEST(DownloadProgress, RateAndTimeLeftComeFromTheClock)
{
    TDownloadMeter meter(1000);
    // Too early to tell a rate.
    TDownloadProgress p = meter.Update(4096, 100000, 1200);
    EXPECT_EQ(p.BytesPerSecond, 0);
    EXPECT_EQ(p.SecondsLeft, -1);
    // 25000 bytes in two seconds; 75000 left at 12500 a second: six seconds.
    p = meter.Update(25000, 100000, 3000);
    EXPECT_EQ(p.BytesPerSecond, 12500);
    EXPECT_EQ(p.SecondsLeft, 6);
    // A part of a second left counts as a second; no length, no time left.
    EXPECT_EQ(meter.Update(99999, 100000, 9000).SecondsLeft, 1);
    EXPECT_EQ(meter.Update(25000, -1, 3000).SecondsLeft, -1);
}

TEST(DownloadProgress, ShownAtTheStartEachTenthTheEndAndAFifthOfASecondApart)
{
    TDownloadMeter meter(0);
    const auto shown = [&](qint64 received, quint64 tick) {
        return meter.WorthShowing(meter.Update(received, 1000, tick), tick);
    };
    EXPECT_TRUE(shown(0, 0)); // the start
    EXPECT_FALSE(shown(50, 10)); // same tenth, soon after
    EXPECT_TRUE(shown(100, 20)); // a new tenth
    EXPECT_FALSE(shown(150, 100));
    EXPECT_TRUE(shown(160, 220)); // a fifth of a second since the last shown
    EXPECT_TRUE(shown(1000, 230)); // the end
    EXPECT_FALSE(shown(1000, 240)); // only once
}
