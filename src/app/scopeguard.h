#pragma once

#include <functional>
#include <utility>

namespace tessaro {

// Runs a closing action on every way out of a scope, an exception included.
template<typename F> class TScopeExit
{
public:
    explicit TScopeExit(F f)
        : FAction(std::move(f))
    { }
    ~TScopeExit() { FAction(); }
    TScopeExit(const TScopeExit &) = delete;
    TScopeExit &operator=(const TScopeExit &) = delete;

private:
    F FAction;
};

// A window shown for a stretch of work (the reboot progress, a busy animation): hidden on every
// way out of the scope that holds it, or earlier by Hide() when the user must see it go before
// a message; hidden once either way.
class TShownWindow
{
public:
    explicit TShownWindow(std::function<void()> hide)
        : FHide(std::move(hide))
    { }
    ~TShownWindow()
    {
        try {
            Hide();
        } catch (...) {
            // A window that cannot be hidden must not turn one error into a second one.
        }
    }
    TShownWindow(const TShownWindow &) = delete;
    TShownWindow &operator=(const TShownWindow &) = delete;

    void Hide()
    {
        if (!FHide)
            return;
        const std::function<void()> hide = std::move(FHide);
        FHide = nullptr;
        hide();
    }

private:
    std::function<void()> FHide;
};

} // namespace tessaro
