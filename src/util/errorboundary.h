#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace tessaro {

class IUserInterface;
enum class TMsgKind;

// What an error that reached a boundary tells the user: the program's own message, the text of
// any other standard exception, "Unknown error" for anything else. A silent abort (EAbort) has
// nothing to say.
std::optional<QString> ErrorText(const std::exception_ptr &error);

// The one boundary between the logic and whoever shows its errors (a window's event, a terminal
// command, a step of the workflow that must go on, a table operation): runs the work, and shows an
// error that escapes it in a message box of ui of the kind given. True when the work ran to its
// end. Nothing escapes, not even a failure to show the error.
bool RunGuarded(IUserInterface &ui, const std::function<void()> &work, TMsgKind kind) noexcept;
// The same with an error box.
bool RunGuarded(IUserInterface &ui, const std::function<void()> &work) noexcept;

} // namespace tessaro
