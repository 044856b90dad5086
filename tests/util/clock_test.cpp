// The clock that lets a run's waits pass at once: it moves with its base and carries every wait
// as an offset, the same in the tick count and the wall clock.
#include "fakeclock.h"

#include "util/clock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tessaro::test {
namespace {

TEST(VirtualTimeClock, AWaitMovesTicksAndTimeTogetherWithoutMovingItsBase)
{
    TFakeClock base;
    const quint64 ticks = base.TickCount();
    const QDateTime time = base.Now();
    TVirtualTimeClock clock(base);
    EXPECT_EQ(clock.TickCount(), ticks);
    EXPECT_EQ(clock.Now(), time);

    clock.Sleep(30000);
    clock.Sleep(0);
    clock.Sleep(-5); // nothing to wait for, as the system clock's Sleep
    EXPECT_EQ(clock.OffsetMs(), 30000);
    EXPECT_EQ(clock.TickCount(), ticks + 30000);
    EXPECT_EQ(clock.Now(), time.addSecs(30));
    EXPECT_EQ(base.Sleeps, 0);
    EXPECT_EQ(base.TickCount(), ticks);

    // Time that passes on the base passes here too, on top of the waits.
    base.Sleep(1500);
    EXPECT_EQ(clock.TickCount(), ticks + 31500);
    EXPECT_EQ(clock.Now(), time.addMSecs(31500));
}

TEST(VirtualTimeClock, WaitsFromSeveralThreadsAllCount)
{
    TFakeClock base;
    TVirtualTimeClock clock(base);
    constexpr int Threads = 4, Waits = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&clock] {
            for (int i = 0; i < Waits; ++i)
                clock.Sleep(50);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(clock.OffsetMs(), qint64(Threads) * Waits * 50);
    EXPECT_EQ(clock.TickCount(), base.TickCount() + quint64(Threads) * Waits * 50);
}

// Over the system clock a long wait costs no real time, and the clock still never goes back.
TEST(VirtualTimeClock, OverTheSystemClockAWaitCostsNoRealTime)
{
    IClock *test = SetClock(nullptr); // the system clock, for this test alone
    TVirtualTimeClock clock(Clock());
    const QDateTime before = QDateTime::currentDateTime();
    const quint64 ticks = clock.TickCount();
    clock.Sleep(3600 * 1000);
    EXPECT_GE(clock.TickCount(), ticks + 3600 * 1000);
    EXPECT_GE(clock.Now(), before.addSecs(3600));
    EXPECT_LT(QDateTime::currentDateTime(), before.addSecs(600));
    SetClock(test);
}

} // namespace
} // namespace tessaro::test
