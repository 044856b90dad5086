/*
 * Provides the process-wide clock. Clock() returns whatever SetClock installed, otherwise a system
 * clock built on first use. TVirtualTimeClock adds an atomic offset to a base clock, so its Sleep
 * returns at once.
 */
#include "clock.h"

#include <QElapsedTimer>
#include <QThread>

namespace tessaro {
namespace {

class TSystemClock : public IClock
{
public:
    TSystemClock() { FTimer.start(); }
    quint64 TickCount() override { return quint64(FTimer.elapsed()); }
    void Sleep(int milliseconds) override { QThread::msleep(milliseconds > 0 ? milliseconds : 0); }
    QDateTime Now() override { return QDateTime::currentDateTime(); }

private:
    QElapsedTimer FTimer;
};

// Installed clock, not owned; while null, Clock() falls back to the system clock.
IClock *Current = nullptr;

TSystemClock &SystemClock()
{
    // Built on first use, so its tick count starts from the first call of Clock() that falls back
    // to it.
    static TSystemClock clock;
    return clock;
}

} // namespace

quint64 TVirtualTimeClock::TickCount()
{
    return FBase.TickCount() + quint64(FOffset.load());
}

void TVirtualTimeClock::Sleep(int milliseconds)
{
    if (milliseconds > 0)
        FOffset += milliseconds;
}

QDateTime TVirtualTimeClock::Now()
{
    return FBase.Now().addMSecs(FOffset.load());
}

IClock &Clock()
{
    return Current ? *Current : SystemClock();
}

IClock *SetClock(IClock *clock)
{
    IClock *previous = Current;
    Current = clock;
    return previous;
}

} // namespace tessaro
