#pragma once

#include "util/downloadprogress.h"
#include "util/interrupt.h"

namespace tessaro {

class TTerminalUserInterface;

// The package download on a terminal: a bar with bytes, rate and time left, drawn by the terminal
// port's bar (in place on a terminal, a line per tenth elsewhere). While it lives, Ctrl+C asks the
// download to stop instead of killing the program, so nothing half-made is left behind.
class TTerminalDownload
{
public:
    explicit TTerminalDownload(TTerminalUserInterface &ui);
    ~TTerminalDownload();
    TTerminalDownload(const TTerminalDownload &) = delete;
    TTerminalDownload &operator=(const TTerminalDownload &) = delete;

    // False once Ctrl+C was pressed.
    bool Show(const TDownloadProgress &progress);

private:
    TTerminalUserInterface &FUi;
    TInterruptScope FInterrupts;
};

} // namespace tessaro
