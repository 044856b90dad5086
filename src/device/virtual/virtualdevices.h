#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tessaro::virt {

// Where virtual registers live: one state file per device in the driver's per-user data folder,
// and one group per logical device in the driver's registry place naming the device it reaches.

// GetDriverUserDataPath() + "virtual/".
QString VirtualStateFolder();
// Ids are short names of letters, digits, '-' and '_', so an id read from the registry can never
// name a file outside the folder.
bool IsValidDeviceId(const QString &id);
// The state file of a device; empty for an invalid id.
QString VirtualStatePath(const QString &id);
// Every device that has a state file, sorted.
QStringList ListVirtualDeviceIds();

// One logical device as the driver keeps it.
struct TLogicalDevice
{
    QString Name;
    int ConnectionType = 0;
    int ComNumber = 1;
    int Baudrate = 6;
    int UseIPAddress = 1;
    QString IPAddress = QStringLiteral("127.0.0.1");
    QString ComputerName;
    int TCPPort = 7778;
    QString VirtualDevice; // the id of the virtual register behind it
};

// The logical devices 0, 1, 2, ... of the hive GetStorageType() chooses.
QList<TLogicalDevice> ReadLogicalDevices();
std::optional<TLogicalDevice> ReadLogicalDevice(int index);
// Writes device index (index == count appends); returns the index written or -1.
int WriteLogicalDevice(int index, const TLogicalDevice &device);
// Removes every logical device that reaches id and numbers the rest 0, 1, 2, ... again.
int RemoveLogicalDevicesOf(const QString &id);
// Removes logical device index and numbers the rest again; false when there is no such device.
bool RemoveLogicalDevice(int index);
// Deletes a virtual register's state file (and its lock file); false with the reason in error when
// there is no such register or the file stays.
bool RemoveVirtualStateFile(const QString &id, QString *error);

// The virtual driver's "virtual time": with it on, a run on the virtual register goes by a clock
// whose waits pass at once (see TVirtualDriver). Kept beside the logical devices; off unless set.
bool ReadVirtualTime();
// false when the setting cannot be written.
bool WriteVirtualTime(bool on);

// The driver's version text.
QString VirtualDriverVersion();

} // namespace tessaro::virt
