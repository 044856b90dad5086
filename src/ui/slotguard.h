#pragma once

#include <functional>

namespace tessaro {

// Runs the body of a window event that reaches into the program's logic. No exception may cross
// the Qt event loop, so the body runs inside the program's error boundary (util/errorboundary.h),
// which shows any error in an error box of the installed user interface.
void GuardedEvent(const std::function<void()> &body) noexcept;

} // namespace tessaro
