#pragma once

#include "faultplan.h"
#include "firmwareimage.h"
#include "statestore.h"
#include "virtualstate.h"

#include "device/mirvalt.h"

#include <QDateTime>

namespace tessaro::virt {

// The device side of the virtual register: runs one driver method against a device's state,
// reading its inputs from and writing its outputs to the driver's properties.

// Whether a method is one the device answers (the driver's own ones, such as the logical-device
// list, are not) and whether it may change the device's state.
bool IsDeviceMethod(TMirvaltMethod method);
bool MayChangeState(TMirvaltMethod method);

// The call as the fault plan sees it (the cell for table methods).
TFaultCall FaultCallFor(TMirvaltMethod method, const TMirvaltProperties &props);

// Runs a device method. Sets props.ResultCode and ResultCodeDescription and returns the code;
// changed tells whether the state must be written back, and what (when given) how much of it.
int RunDeviceMethod(TVirtualState &state, TMirvaltMethod method, TMirvaltProperties &props, bool &changed,
                    TStateChange *what = nullptr);

// Sets the result properties of a call that ends with code (description: the code's own when empty).
int SetResult(TMirvaltProperties &props, int code, const QString &description = {});

// The running transfer advanced by one poll; returns UpdateFirmwareStatus (1 while running). A
// finished transfer restarts the device at now.
int PollFirmwareTransfer(TVirtualState &state, bool &changed, const QDateTime &now);

// Why this device refuses the image, or empty when it takes it.
QString ImageRefusal(const TVirtualState &state, const TFirmwareImage &image);
// Writes the image into the device and restarts it: the new identity, the restart counters of
// table 20, and by the device's profile and fault plan a settings reset, a request for
// initialisation and a new serial. now is the restart's time, as table 20 records it.
void ApplyFlash(TVirtualState &state, const TFirmwareImage &image, const QDateTime &now);

} // namespace tessaro::virt
