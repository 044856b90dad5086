#pragma once

#include "util/datetime.h"

#include <QString>

namespace tessaro::ostrel {

// How a device check ended, as the install-result report names it.
enum class TInstallResult {
    Successful = 0,
    Skip = 1,
    FailLoaderInstall = 2,
    FailFirmwareInstall = 3,
    UnsupportedDevice = 4,
    KkmNotRespond = 5,
    ShiftNotClosed = 6,
};

// One install-result report: the device as the check found it and as it left it.
struct TInstallReport
{
    QString Serial;
    QString FirmwareOld;
    QString FirmwareNew;
    QString DriverVer;
    QString Description;
    TInstallResult Result = TInstallResult::Successful;
    int BuildOld = 0;
    int BuildNew = 0;
    int BootloaderOld = 0;
    int BootloaderNew = 0;
    TDateTime DateOld = ZeroDate;
    TDateTime DateNew = ZeroDate;
};

} // namespace tessaro::ostrel
