#include "errorboundary.h"

#include "errors.h"
#include "uiport.h"

namespace tessaro {

std::optional<QString> ErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        return std::nullopt;
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool RunGuarded(IUserInterface &ui, const std::function<void()> &work, TMsgKind kind) noexcept
{
    try {
        work();
        return true;
    } catch (...) {
        try {
            if (const std::optional<QString> text = ErrorText(std::current_exception()))
                ui.ShowMessage(kind, *text);
        } catch (...) {
            // Showing the error failed as well; there is nothing left to tell the user with.
        }
    }
    return false;
}

bool RunGuarded(IUserInterface &ui, const std::function<void()> &work) noexcept
{
    return RunGuarded(ui, work, TMsgKind::Error);
}

} // namespace tessaro
