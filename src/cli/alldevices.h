#pragma once

// tessaro-cli --all-devices: the check and the update on every configured logical device in turn.

#include "cli/clioptions.h"

#include <QTextStream>
#include <vector>

namespace tessaro {

struct TDeviceContext;
class TJsonEventWriter;
class TRunRecording;
class TTerminalUserInterface;

// The start-up once, then one check per logical device (the terminal answers the device choice
// with each row in turn; each check takes that register's lock and asks its own prompt unless
// --yes). A failed register does not stop the others; Ctrl+C stops after the current one. The
// summary table goes to out, and with events one "summary" event. Returns the worst status (by
// the exit-status table's ranks),
// TExitStatus::NoSuchDevice when no logical device is configured, or the start-up's status.
int RunAllDevicesTask(const TCliOptions &options, TDeviceContext &context, TRunRecording &recording,
                      TTerminalUserInterface &terminal, QTextStream &out, TJsonEventWriter *events);

} // namespace tessaro
