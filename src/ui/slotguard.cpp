#include "slotguard.h"

#include "util/errors.h"
#include "util/uiport.h"

namespace tessaro {
namespace {

void Report(const QString &text) noexcept
{
    try {
        UserInterface().ShowMessage(TMsgKind::Error, text);
    } catch (...) {
        // Showing the error failed as well; there is nothing left to tell the user with.
    }
}

} // namespace

void GuardedEvent(const std::function<void()> &body) noexcept
{
    try {
        body();
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        Report(e.Message());
    } catch (const std::exception &e) {
        Report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Report(QStringLiteral("Unknown error"));
    }
}

} // namespace tessaro
