#include "interrupt.h"

#include "errors.h"

#include <QtGlobal>
#include <atomic>
#include <csignal>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tessaro {
namespace {

std::atomic<bool> Requested {false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

int Depth = 0; // scopes are opened and closed on one thread

#ifdef Q_OS_UNIX
constexpr int Signals[] = {SIGINT, SIGTERM};
struct sigaction Previous[std::size(Signals)];

std::atomic<const char *> Notice {nullptr};

void OnSignal(int)
{
    const bool first = !Requested.exchange(true);
    const char *notice = Notice.load();
    if (first && notice != nullptr)
        (void)!::write(STDERR_FILENO, notice, std::strlen(notice)); // write() is safe in a handler
}
#endif

} // namespace

TInterruptScope::TInterruptScope()
{
    if (Depth++ > 0)
        return;
    Requested.store(false);
#ifdef Q_OS_UNIX
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call the signal interrupts returns, so its loop can look at the flag.
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &action, &Previous[i]);
#endif
}

TInterruptScope::~TInterruptScope()
{
    if (--Depth > 0)
        return;
    // Outside every scope the signals are the system's again; a request no longer applies.
    Requested.store(false);
#ifdef Q_OS_UNIX
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &Previous[i], nullptr);
#endif
}

void SetInterruptNotice(const char *text)
{
#ifdef Q_OS_UNIX
    Notice.store(text);
#else
    (void)text;
#endif
}

bool InterruptRequested()
{
    return Requested.load();
}

void StopIfInterrupted()
{
    if (Requested.load())
        throw EAbort();
}

} // namespace tessaro
