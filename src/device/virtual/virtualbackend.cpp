/*
 * Answers each driver call for a virtual register. Device methods run against the state a
 * TVirtualStore holds, while the driver's own methods (logical device count and choice, the
 * settings dialog) are answered here after a fault-plan check. The store is found lazily:
 * FResolved says whether Retarget has turned the fixed id or the active logical device into a
 * state path, and calls that may change the device list clear it. Reads go through Peek without
 * the lock. Changes, and counted faults being used up, go through the store's Change or Update
 * under the lock, and a store that is busy or failing answers Busy or NoAnswer.
 */
#include "virtualbackend.h"

#include "faultplan.h"
#include "virtualcodes.h"
#include "virtualdevices.h"
#include "virtualregister.h"

#include "util/clock.h"

namespace tessaro::virt {

TVirtualBackend::TVirtualBackend(IClock &clock)
    : FClock(clock)
{ }

TVirtualBackend::TVirtualBackend(const QString &deviceId, IClock &clock)
    : FClock(clock)
    , FFixedId(deviceId)
{ }

int TVirtualBackend::Call(TMirvaltMethod method, TMirvaltProperties &props)
{
    // Set before any branch, so every answer carries the driver version, fault answers and errors
    // included.
    props.DriverVersion = VirtualDriverVersion();
    if (IsDeviceMethod(method))
        return DeviceCall(method, props);
    // A planned fault for a driver method replaces the method's real answer.
    if (const auto code = DriverFault(MirvaltMethodText(method), props))
        return *code;
    switch (method) {
    case TMirvaltMethod::GetCountLD:
        return GetCountLD(props);
    case TMirvaltMethod::SetActiveLD:
        return SetActiveLD(props);
    case TMirvaltMethod::ShowProperties:
        return ShowProperties(props);
    default:
        return SetResult(props, VirtualCode::NotSupported);
    }
}

int TVirtualBackend::ShowProperties(TMirvaltProperties &props)
{
    // Copied first: the dialog may give another handler while it runs.
    const std::function<int()> handler = FPropertiesHandler;
    const int code = handler ? handler() : MirvaltCode::Ok;
    // The dialog may have added, changed or removed logical devices, the active one included.
    FResolved = false;
    return SetResult(props, code);
}

int TVirtualBackend::GetCountLD(TMirvaltProperties &props)
{
    // With a fixed id there is exactly one logical device, whatever the list holds.
    props.LDCount = FFixedId ? 1 : int(ReadLogicalDevices().size());
    Retarget(); // the list may have changed since the last look
    return SetResult(props, MirvaltCode::Ok);
}

int TVirtualBackend::SetActiveLD(TMirvaltProperties &props)
{
    const int count = FFixedId ? 1 : int(ReadLogicalDevices().size());
    // LDNumber is 1-based: with 3 devices, 1..3 are accepted and stored as FActiveIndex 0..2.
    if (props.LDNumber < 1 || props.LDNumber > count)
        return SetResult(props, VirtualCode::NoLogicalDevice);
    FActiveIndex = props.LDNumber - 1;
    Retarget();
    return SetResult(props, MirvaltCode::Ok);
}

void TVirtualBackend::Retarget()
{
    // Marked resolved even when no state path is found; FStore is then reset, so Store returns
    // nullptr and device calls answer NoAnswer.
    FResolved = true;
    QString id;
    if (FFixedId)
        id = *FFixedId;
    else if (const auto device = ReadLogicalDevice(FActiveIndex))
        id = device->VirtualDevice;
    const QString path = VirtualStatePath(id);
    if (path.isEmpty())
        FStore.reset();
    else if (!FStore || FStore->Path() != path)
        FStore = std::make_unique<TVirtualStore>(path);
}

TVirtualStore *TVirtualBackend::Store()
{
    if (!FResolved)
        Retarget();
    return FStore.get();
}

int TVirtualBackend::DeviceCall(TMirvaltMethod method, TMirvaltProperties &props)
{
    TVirtualStore *store = Store();
    TVirtualState *state = store ? store->Peek() : nullptr;
    if (!state)
        return SetResult(props, VirtualCode::NoAnswer);
    bool changed = false;
    // Reads run on the copy in memory; only a change (or a counted fault entry being used up)
    // takes the lock.
    const int fault = FindFault(*state, FaultCallFor(method, props));
    // A fault whose Count is not positive is not used up, so the method can still run on the copy
    // without the lock.
    const bool usesUpFault = fault >= 0 && state->Faults[size_t(fault)].Count > 0;
    if (!MayChangeState(method) && !usesUpFault)
        return RunDeviceMethod(*state, method, props, changed);
    int code = VirtualCode::NoAnswer;
    // RunDeviceMethod fills what, so a single-cell change becomes one journal line; code is
    // captured because Change returns only the store's result.
    const auto result = store->Change([&](TVirtualState &s) {
        TStateChange what;
        code = RunDeviceMethod(s, method, props, changed, &what);
        return what;
    });
    switch (result) {
    case TVirtualStore::TResult::Ok:
        return code;
    case TVirtualStore::TResult::Busy:
        return SetResult(props, VirtualCode::Busy);
    default: // the state file is gone or cannot be written: to the program the device is silent
        return SetResult(props, VirtualCode::NoAnswer);
    }
}

std::optional<int> TVirtualBackend::DriverFault(const QString &name, TMirvaltProperties &props)
{
    TVirtualStore *store = Store();
    TVirtualState *state = store ? store->Peek() : nullptr;
    const TFaultCall call {name, false};
    if (!state || FindFault(*state, call) < 0)
        return std::nullopt;
    std::optional<TFaultEntry> fault;
    // The fault is taken again on the newest state under the lock, because another process may
    // have used it up since Peek. The state is written back only when the taken entry's Count is
    // positive.
    store->Update([&](TVirtualState &s) {
        fault = TakeFault(s, call);
        return fault && fault->Count > 0;
    });
    if (!fault)
        return std::nullopt;
    return SetResult(props, fault->Code, fault->Description);
}

int TVirtualBackend::UpdateFirmwareStatus(TMirvaltProperties &)
{
    TVirtualStore *store = Store();
    TVirtualState *state = store ? store->Peek() : nullptr;
    // Only status 1 is polled under the lock; any other status is returned as stored, and 0 is
    // returned when there is no state.
    if (!state || state->XModem.Status != 1)
        return state ? state->XModem.Status : 0;
    int status = 0;
    store->Update([&](TVirtualState &s) {
        bool changed = false;
        status = PollFirmwareTransfer(s, changed, FClock.Now());
        return changed;
    });
    return status;
}

QString TVirtualBackend::UpdateFirmwareStatusMessage(TMirvaltProperties &)
{
    TVirtualStore *store = Store();
    TVirtualState *state = store ? store->Peek() : nullptr;
    return state ? state->XModem.Message : QString();
}

TMirvaltBackendFactory VirtualDriverFactory(IClock &clock, std::function<int()> propertiesHandler)
{
    // clock is captured by reference, so it must outlive the factory and every backend it makes.
    return [&clock, handler = std::move(propertiesHandler)]() -> std::unique_ptr<IMirvaltBackend> {
        auto backend = std::make_unique<TVirtualBackend>(clock);
        backend->SetPropertiesHandler(handler);
        return backend;
    };
}

TVirtualDriver::TVirtualDriver(IClock &systemClock, std::function<int()> propertiesHandler)
    : FVirtual(ReadVirtualTime() ? std::make_unique<TVirtualTimeClock>(systemClock) : nullptr)
    , FClock(FVirtual ? *FVirtual : systemClock)
    , FPropertiesHandler(std::move(propertiesHandler))
{ }

TVirtualDriver::~TVirtualDriver() = default;

} // namespace tessaro::virt
