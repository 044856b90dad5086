#pragma once

// The two things tessaro-cli runs: the whole update, and a settings-tables task alone. Each
// returns the exit status; messages and questions go through the context's user-interface port.

#include "cli/clioptions.h"

#include <functional>

namespace tessaro {

struct TDeviceContext;
class IRunEvents;
class TMainWorkflow;
struct TWorkflowOptions;

// The workflow's options from the command line: its inputs and what this run gives in place of
// the settings (trust root, registry address, CA file); events hears what happens.
TWorkflowOptions WorkflowOptions(const TCliOptions &options, IRunEvents &events);

// The start-up (catalogue, package), then one check of the device: the check's outcome, or
// TExitStatus::StartupFailed / PackageNotLoaded when it never got that far, TExitStatus::NoSuchDevice
// when --device names no logical device.
// events hears what happens during the run. For TCliCommand::Plan the check stops once it has told
// its plan (0, or TCheckOutcome::RulesLoop for passes that go round).
int RunUpdateTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events);
// The same start-up, then checks instead of the one check: its status.
int RunUpdateTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events,
                  const std::function<int(TMainWorkflow &workflow)> &checks);
// options.TablesTask on the register --device names (or the user chooses when several are
// registered), under its lock: 0, TExitStatus::TablesFailed, TExitStatus::DeviceBusy,
// TExitStatus::NoSuchDevice or TExitStatus::Cancelled (the choice was left).
int RunTablesTask(const TCliOptions &options, TDeviceContext &context);

} // namespace tessaro
