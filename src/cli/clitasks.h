#pragma once

// The two things tessaro-cli runs: the whole update, and a settings-tables task alone. Each
// returns the exit status; messages and questions go through the user-interface port given.

#include "cli/clioptions.h"

namespace tessaro {

class IUserInterface;
class IRunEvents;

// The start-up (catalogue, package), then one check of the device: the check's outcome, or
// TCliExit::StartupFailed / PackageNotLoaded when it never got that far.
// events hears what happens during the run.
int RunUpdateTask(const TCliOptions &options, IUserInterface &ui, IRunEvents &events);
// options.TablesTask on the connected device, under its lock: 0, TCliExit::TablesFailed or
// TCliExit::DeviceBusy.
int RunTablesTask(const TCliOptions &options, IUserInterface &ui);

} // namespace tessaro
