#pragma once

#include "util/settings.h"

#include <QSettings>
#include <QString>
#include <memory>

namespace tessaro {

// The driver's data folders: the all-users and the per-user application data folder, each with
// "Veltrona/Mirvalt/" appended; the user's is created when missing, the all-users one (a system
// folder, only read) never. Both end with a slash.
QString GetDriverCommonDataPath();
QString GetDriverUserDataPath();

// The driver's registry place ("Software\Veltrona\Mirvalt"): storage type 0 is the machine-wide
// hive (HKLM; SystemScope), any other value the user's (HKCU; UserScope).
std::unique_ptr<QSettings> OpenDriverRegistry(int storageType);
// The group of one logical device inside the driver's registry place: "Logical Devices/<index>".
QString LogicalDeviceGroup(int index);
inline const QString LogicalDevicesGroup = QStringLiteral("Logical Devices");

} // namespace tessaro
