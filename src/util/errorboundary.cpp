/*
 * Turns an escaped exception into user-facing text, and runs work behind a catch-all. RunGuarded
 * catches anything and asks ErrorText for the message, which is nothing for an abort. It asks
 * IsNotice whether to show the message as Information instead of the kind given.
 */
#include "errorboundary.h"

#include "errors.h"
#include "notice.h"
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

namespace {

bool IsNotice(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ENotice &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool RunGuarded(IUserInterface &ui, const std::function<void()> &work, TMsgKind kind) noexcept
{
    try {
        work();
        return true;
    } catch (...) {
        // ErrorText, building the text and ShowMessage may each throw again; inside a noexcept
        // function an escape would terminate the program.
        try {
            const std::exception_ptr error = std::current_exception();
            if (const std::optional<QString> text = ErrorText(error))
                ui.ShowMessage(IsNotice(error) ? TMsgKind::Information : kind, *text);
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
