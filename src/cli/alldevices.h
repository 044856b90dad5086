#pragma once

// tessaro-cli --all-devices: the check and the update on every configured logical device in turn.

#include "cli/clioptions.h"

#include <QTextStream>
#include <vector>

namespace tessaro {

struct TContext;
class TJsonEventWriter;
class TRunRecording;
class TTerminalUserInterface;

// The exit statuses of a register's check, worst first: a flash that failed may have left the
// register half updated; then an error, a register that did not answer or could not be worked
// with, one another run held, one the package has nothing for, a choice left, a declined update,
// and last the latest version.
inline constexpr int ExitStatusesWorstFirst[] = {3, 2, 9, 17, 5, 6, 7, 13, 4, 8, 1, 0};

// The worse of two exit statuses by that order; a status it does not list counts as worst.
int WorseStatus(int a, int b);

// The start-up once, then one check per logical device (the terminal answers the device choice
// with each row in turn; each check takes that register's lock and asks its own prompt unless
// --yes). A failed register does not stop the others; Ctrl+C stops after the current one. The
// summary table goes to out, and with events one "summary" event. Returns the worst status,
// TExitStatus::NoSuchDevice when no logical device is configured, or the start-up's status.
int RunAllDevicesTask(const TCliOptions &options, TContext &context, TRunRecording &recording,
                      TTerminalUserInterface &terminal, QTextStream &out, TJsonEventWriter *events);

} // namespace tessaro
