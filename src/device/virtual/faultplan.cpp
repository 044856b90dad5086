/*
 * Decides which planned fault, if any, answers a call the virtual register is handling. Entries
 * are searched in order and the first match wins; TakeFault uses up one count of that entry and
 * removes it once the count reaches zero. An entry with a negative count keeps matching and is
 * never removed. Entries marked AfterFlash are ignored until ArmAfterFlashFaults clears the mark.
 */
#include "faultplan.h"

#include "device/mirvaltmethods.h"

namespace tessaro::virt {
namespace {

bool Matches(const TFaultEntry &f, const TFaultCall &call)
{
    // An entry that waits for a flash, or whose count is zero, never matches anything.
    if (f.AfterFlash || f.Count == 0)
        return false;
    // A "*" entry catches only calls that talk to the device; a zero table, row or field in the
    // entry matches any value in the call.
    const bool method = f.Method == call.Method || (f.Method == FaultStep::AnyDeviceCall && call.TalksToDevice);
    return method && (!f.Table || f.Table == call.Table) && (!f.Row || f.Row == call.Row)
        && (!f.Field || f.Field == call.Field);
}

} // namespace

bool IsFaultStepName(const QString &name)
{
    if (name == FaultStep::AnyDeviceCall || name == FaultStep::UpdateFirmwareStatus || name == FaultStep::DfuDownload)
        return true;
    for (const char *method : MirvaltMethodNames)
        if (name == QLatin1String(method))
            return true;
    return false;
}

int FindFault(const TVirtualState &state, const TFaultCall &call)
{
    for (size_t i = 0; i < state.Faults.size(); ++i)
        if (Matches(state.Faults[i], call))
            return int(i);
    return -1;
}

std::optional<TFaultEntry> TakeFault(TVirtualState &state, const TFaultCall &call)
{
    const int index = FindFault(state, call);
    if (index < 0)
        return std::nullopt;
    // The entry is copied before its count is decremented, so the caller sees the count it had at
    // the moment it matched.
    TFaultEntry entry = state.Faults[size_t(index)];
    if (entry.Count > 0 && --state.Faults[size_t(index)].Count == 0)
        state.Faults.erase(state.Faults.begin() + index);
    return entry;
}

void ArmAfterFlashFaults(TVirtualState &state)
{
    for (TFaultEntry &f : state.Faults)
        f.AfterFlash = false;
}

} // namespace tessaro::virt
