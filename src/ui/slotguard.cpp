/*
 * Runs guarded event bodies inside the installed user interface's error boundary.
 */
#include "slotguard.h"

#include "util/errorboundary.h"
#include "util/uiport.h"

namespace tessaro {

void GuardedEvent(const std::function<void()> &body) noexcept
{
    RunGuarded(UserInterface(), body);
}

} // namespace tessaro
