#pragma once

#include "virtualstate.h"

#include <optional>

namespace tessaro::virt {

// Fault-plan names of the steps that are not driver methods (those are named by
// MirvaltMethodText): the transfer's status polls and dfu-sim's download.
namespace FaultStep {
inline const QString AnyDeviceCall = QStringLiteral("*");
inline const QString UpdateFirmwareStatus = QStringLiteral("UpdateFirmwareStatus");
inline const QString DfuDownload = QStringLiteral("DfuDownload");
} // namespace FaultStep

// A call as the fault plan sees it: the method, whether it talks to the device (entries for
// "*" only catch those), and the cell it addresses (0 when none).
struct TFaultCall
{
    QString Method;
    bool TalksToDevice = true;
    int Table = 0;
    int Row = 0;
    int Field = 0;
};

// A name a fault entry can answer: a driver method, or one of the steps above.
bool IsFaultStepName(const QString &name);

// Index of the first entry that answers this call, or -1.
int FindFault(const TVirtualState &state, const TFaultCall &call);
// The entry that answers this call, used up once (an entry whose count runs out is removed).
std::optional<TFaultEntry> TakeFault(TVirtualState &state, const TFaultCall &call);
// Wakes the entries that wait for a flash.
void ArmAfterFlashFaults(TVirtualState &state);

} // namespace tessaro::virt
