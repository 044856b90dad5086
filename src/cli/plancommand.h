#pragma once

#include <QTextStream>

namespace tessaro {

struct TCliOptions;
class TTerminalUserInterface;
class TJsonEventWriter;

// tessaro-cli plan (and --dry-run): the update's start-up and check up to where its first prompt
// would be, then the passes the rules would take, printed on out (or, with events, as one "plan"
// event). Nothing is written to the register, no report is sent and the history is left alone.
// The check's exit status, 0 for a plan told, TCheckOutcome::RulesLoop when its passes go round.
int RunPlanCommand(const TCliOptions &options, TTerminalUserInterface &terminal, QTextStream &out,
                   TJsonEventWriter *events);

} // namespace tessaro
