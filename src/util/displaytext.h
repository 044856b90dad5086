#pragma once

// Outside text as it may be shown to people or written where others read it.

#include <QString>

namespace tessaro {

// Outside text made safe to print: ESC, the other C0 controls, DEL and the C1 controls are shown
// as \xNN, and the bidirectional controls, direction marks, line separators and BOM as \uNNNN,
// so a name or a device text cannot move the cursor, recolour or retitle the terminal, start a
// line of its own or reorder what is printed after it. With keepLineBreaks, CR LF and LF stay line breaks (for messages
// that span lines).
QString TerminalText(const QString &text, bool keepLineBreaks = false);

// An address as it may be printed or logged: without its user information ("user:pass@"), with
// every query value and the fragment shown as "***" ("?token=***&lang=***"), since any of them
// may carry a credential. Text that is no "scheme://" address (a file path) is returned as it is.
QString DisplayUrl(const QString &url);
// The address without its user information ("user:pass@"), everything else as given.
QString WithoutUserInfo(const QString &url);

} // namespace tessaro
