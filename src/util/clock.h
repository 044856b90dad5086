#pragma once

#include <QDateTime>
#include <QtGlobal>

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

IClock &Clock();
// Installs a clock (not owned); nullptr restores the system clock. Returns the previous one.
IClock *SetClock(IClock *clock);

} // namespace tessaro
