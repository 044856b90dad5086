#pragma once

#include "statestore.h"

#include "device/mirvalt.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessaro {
class IClock;
}

namespace tessaro::virt {

// The driver backend of the virtual register. Without a fixed device it follows the driver's
// logical devices: the active one (the first until SetActiveLD picks another) names the virtual
// register its calls reach. A logical device without a virtual register, or one whose state is
// gone, does not answer.
class TVirtualBackend : public IMirvaltBackend
{
public:
    // clock tells a register finishing a flash the time of its restart.
    explicit TVirtualBackend(IClock &clock);
    // Always reaches the virtual register id, whatever the logical devices say.
    TVirtualBackend(const QString &deviceId, IClock &clock);

    int Call(TMirvaltMethod method, TMirvaltProperties &props) override;
    int UpdateFirmwareStatus(TMirvaltProperties &props) override;
    QString UpdateFirmwareStatusMessage(TMirvaltProperties &props) override;

    // The driver's settings dialog belongs to a front end with windows: it gives the handler that
    // ShowProperties runs (its answer is the method's result). Without one (the terminal front
    // end, tests) ShowProperties does nothing and answers 0.
    void SetPropertiesHandler(std::function<int()> handler) { FPropertiesHandler = std::move(handler); }

    // The zero-based logical device calls go to (for the driver's settings dialog and tests).
    int ActiveIndex() const { return FActiveIndex; }

private:
    int ShowProperties(TMirvaltProperties &props);
    int GetCountLD(TMirvaltProperties &props);
    int SetActiveLD(TMirvaltProperties &props);
    // The store of the device calls reach now; nullptr when there is none.
    TVirtualStore *Store();
    void Retarget();
    int DeviceCall(TMirvaltMethod method, TMirvaltProperties &props);
    // A fault-plan answer for one of the driver's own methods, if the device's plan has one.
    std::optional<int> DriverFault(const QString &name, TMirvaltProperties &props);

    IClock &FClock;
    std::function<int()> FPropertiesHandler;
    std::optional<QString> FFixedId;
    int FActiveIndex = 0;
    bool FResolved = false;
    std::unique_ptr<TVirtualStore> FStore;
};

// The factory of the virtual register's driver backend, following the logical devices.
// propertiesHandler is what ShowProperties runs (see TVirtualBackend).
TMirvaltBackendFactory VirtualDriverFactory(IClock &clock, std::function<int()> propertiesHandler = {});

// The virtual driver as a front end's run uses it: the clock the run goes by and the factory of
// its backends, which go by the same clock. The clock is the system clock given, unless the
// driver's "virtual time" is on when the run starts: then it is a clock over the system clock
// whose waits pass at once, so a run on virtual registers spends no real time in designed waits.
// Only this driver offers the choice; a run on a real device's driver never gets such a clock.
// Lives as long as the run.
class TVirtualDriver
{
public:
    explicit TVirtualDriver(IClock &systemClock, std::function<int()> propertiesHandler = {});
    ~TVirtualDriver();
    TVirtualDriver(const TVirtualDriver &) = delete;
    TVirtualDriver &operator=(const TVirtualDriver &) = delete;

    IClock &Clock() { return FClock; }
    TMirvaltBackendFactory Factory() const { return VirtualDriverFactory(FClock, FPropertiesHandler); }
    bool VirtualTime() const { return FVirtual != nullptr; }

private:
    std::unique_ptr<IClock> FVirtual;
    IClock &FClock;
    std::function<int()> FPropertiesHandler;
};

} // namespace tessaro::virt
