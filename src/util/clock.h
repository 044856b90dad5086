#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <atomic>

namespace tessaro {

// Time as the workflow sees it. The real clock reads the system; tests install a fake that
// advances instantly, so a 30-second wait costs nothing and its ticks can be counted.
class IClock
{
public:
    virtual ~IClock() = default;
    // Milliseconds from an arbitrary start, never going back.
    virtual quint64 TickCount() = 0;
    virtual void Sleep(int milliseconds) = 0;
    // Local date and time.
    virtual QDateTime Now() = 0;
};

// A clock that goes with another but never waits: Sleep moves it on at once by the time asked,
// and TickCount and Now both carry that offset, so waits, time-outs, progress and the times
// recorded stay in step with each other. Safe to use from several threads.
class TVirtualTimeClock : public IClock
{
public:
    explicit TVirtualTimeClock(IClock &base)
        : FBase(base)
    { }
    quint64 TickCount() override;
    void Sleep(int milliseconds) override;
    QDateTime Now() override;
    // How far it runs ahead of its base.
    qint64 OffsetMs() const { return FOffset.load(); }

private:
    IClock &FBase;
    std::atomic<qint64> FOffset {0};
};

IClock &Clock();
// Installs a clock (not owned); nullptr restores the system clock. Returns the previous one.
IClock *SetClock(IClock *clock);

} // namespace tessaro
