#pragma once

#include <QTextStream>

namespace tessaro {

struct TCliOptions;
class TRun;
class TTerminalUserInterface;
class TJsonEventWriter;

// tessaro-cli plan (and --dry-run): the update's start-up and check up to where its first prompt
// would be, then the passes the rules would take, printed on out, where people read (or, with
// events, as one "plan" event), for the register --device names or, with --all-devices, for each configured register in
// turn. Nothing is written to a register, no report is sent and the history is left alone.
// The check's exit status, 0 for a plan told, TCheckOutcome::RulesLoop when its passes go round
// (with --all-devices the worst of the registers').
int RunPlanCommand(const TCliOptions &options, TRun &run, TTerminalUserInterface &terminal, QTextStream &out,
                   TJsonEventWriter *events);

} // namespace tessaro
