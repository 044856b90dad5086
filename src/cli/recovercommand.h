#pragma once

#include "cli/clioptions.h"

namespace tessaro {

struct TDeviceContext;
class IRunEvents;

// "tessaro-cli recover [--serial S] [--package-file F]": finishes the update that left a register
// in DFU mode, after the user's yes. The exit status is the check's (0 finished and verified, 1
// declined or nothing to finish, 2/3 the flash failed, 5 no register in DFU mode or nothing in the
// history to finish it from, 13 busy), or TExitStatus::PackageNotLoaded when the update's package is
// neither kept in the cache nor given.
int RunRecoverTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events);

} // namespace tessaro
