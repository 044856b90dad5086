#pragma once

#include <functional>

namespace tessaro {

// Runs the body of a window event that reaches into the program's logic. No exception may cross
// the Qt event loop, so this is the boundary: a silent abort shows nothing, any other error is
// shown in an error box, as the application's default handler would.
void GuardedEvent(const std::function<void()> &body) noexcept;

} // namespace tessaro
