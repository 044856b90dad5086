#pragma once

#include "util/clock.h"

namespace tessaro::test {

// A clock that never waits: Sleep advances the tick count and the wall clock at once.
class TFakeClock : public IClock
{
public:
    quint64 Ticks = 1000;
    QDateTime Current = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0));
    int Sleeps = 0; // number of Sleep calls
    qint64 SleptMs = 0; // their total

    void Reset() { *this = TFakeClock(); }
    quint64 TickCount() override { return Ticks; }
    void Sleep(int milliseconds) override
    {
        ++Sleeps;
        SleptMs += milliseconds;
        Ticks += quint64(milliseconds);
        Current = Current.addMSecs(milliseconds);
    }
    QDateTime Now() override { return Current; }
};

// The fake installed for the running test (reset before each test).
TFakeClock &FakeClock();

} // namespace tessaro::test
