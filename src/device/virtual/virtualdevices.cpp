/*
 * Keeps the driver's list of logical devices in the registry place chosen by GetStorageType(), and
 * the virtual registers' state files on disk. Each public function opens its own QSettings through
 * Registry(), reads or writes groups numbered 0, 1, 2, and so on, and syncs before returning after
 * a write. The list ends at the first missing number, so the numbering must stay without gaps;
 * removal keeps it that way by rewriting the whole list. Device ids are checked against a pattern
 * before they become file names. Removing a state file also removes its journal and lock files.
 */
#include "virtualdevices.h"

#include "statestore.h"

#include "device/driverpaths.h"
#include "device/mirvalt.h"
#include "device/xmldriverparams.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>

namespace tessaro::virt {
namespace {

// A new QSettings is opened for each call and nothing here keeps it, so every function reads what
// the last sync left.
std::unique_ptr<QSettings> Registry()
{
    return OpenDriverRegistry(GetStorageType());
}

// Stored at the top level rather than under LogicalDevicesGroup, so rewriting the device list does
// not touch it.
const QString VirtualTimeKey = QStringLiteral("VirtualTime");

// The count is the length of the unbroken run 0, 1, 2, and so on among the child groups. With
// groups 0, 1 and 3, n stops at 2 and group 3 is never seen. Group names that are not numbers are
// ignored.
int CountIn(QSettings &settings)
{
    settings.beginGroup(LogicalDevicesGroup);
    const QStringList groups = settings.childGroups();
    settings.endGroup();
    int n = 0;
    while (groups.contains(QString::number(n)))
        ++n;
    return n;
}

// A missing integer key reads as -1, not as the struct's default (for example TCPPort 7778). A
// missing string reads as empty.
TLogicalDevice ReadFrom(QSettings &settings, int index)
{
    settings.beginGroup(LogicalDeviceGroup(index));
    TLogicalDevice d;
    d.Name = settings.value(QStringLiteral("Name")).toString();
    d.ConnectionType = settings.value(QStringLiteral("ConnectionType"), -1).toInt();
    d.ComNumber = settings.value(QStringLiteral("ComNumber"), -1).toInt();
    d.Baudrate = settings.value(QStringLiteral("Baudrate"), -1).toInt();
    d.UseIPAddress = settings.value(QStringLiteral("UseIPAddress"), -1).toInt();
    d.IPAddress = settings.value(QStringLiteral("IPAddress")).toString();
    d.ComputerName = settings.value(QStringLiteral("ComputerName")).toString();
    d.TCPPort = settings.value(QStringLiteral("TCPPort"), -1).toInt();
    d.VirtualDevice = settings.value(QStringLiteral("VirtualDevice")).toString();
    settings.endGroup();
    return d;
}

// The group is removed first so that keys left by an earlier device at this index do not survive.
// The caller is responsible for syncing.
void WriteTo(QSettings &settings, int index, const TLogicalDevice &d)
{
    settings.remove(LogicalDeviceGroup(index));
    settings.beginGroup(LogicalDeviceGroup(index));
    settings.setValue(QStringLiteral("Name"), d.Name);
    settings.setValue(QStringLiteral("ConnectionType"), d.ConnectionType);
    settings.setValue(QStringLiteral("ComNumber"), d.ComNumber);
    settings.setValue(QStringLiteral("Baudrate"), d.Baudrate);
    settings.setValue(QStringLiteral("UseIPAddress"), d.UseIPAddress);
    settings.setValue(QStringLiteral("IPAddress"), d.IPAddress);
    settings.setValue(QStringLiteral("ComputerName"), d.ComputerName);
    settings.setValue(QStringLiteral("TCPPort"), d.TCPPort);
    settings.setValue(QStringLiteral("VirtualDevice"), d.VirtualDevice);
    settings.endGroup();
}

// Removes the logical devices drop picks and numbers the rest 0, 1, 2, ... again; returns how
// many went.
int RemoveLogicalDevicesWhere(const std::function<bool(int index, const TLogicalDevice &)> &drop)
{
    const auto settings = Registry();
    QList<TLogicalDevice> kept;
    const int n = CountIn(*settings);
    for (int i = 0; i < n; ++i)
        if (const TLogicalDevice d = ReadFrom(*settings, i); !drop(i, d))
            kept << d;
    // When nothing matched, the registry is left untouched and no sync happens.
    if (kept.size() == n)
        return 0;
    // The whole group is dropped and the kept devices are written back in order, so their numbers
    // stay consecutive. For example, dropping device 1 of 0, 1, 2 writes the old device 2 as 1.
    // Anything else under LogicalDevicesGroup is cleared as well.
    settings->remove(LogicalDevicesGroup);
    for (int i = 0; i < kept.size(); ++i)
        WriteTo(*settings, i, kept.at(i));
    settings->sync();
    return n - int(kept.size());
}

} // namespace

QString VirtualStateFolder()
{
    return GetDriverUserDataPath() + QStringLiteral("virtual/");
}

bool IsValidDeviceId(const QString &id)
{
    // The pattern is anchored, so the whole id must match: 1 to 64 ASCII letters, digits, '_' or
    // '-'. Dots and slashes never pass.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

QString VirtualStatePath(const QString &id)
{
    return IsValidDeviceId(id) ? VirtualStateFolder() + id + QStringLiteral(".json") : QString();
}

QStringList ListVirtualDeviceIds()
{
    QStringList ids;
    // Only plain files matching *.json are listed, sorted by name. chopped(5) drops the ".json"
    // suffix, and a name whose rest is not a valid id, such as "a.b.json", is skipped.
    const QStringList files = QDir(VirtualStateFolder()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString id = file.chopped(5);
        if (IsValidDeviceId(id))
            ids << id;
    }
    return ids;
}

QList<TLogicalDevice> ReadLogicalDevices()
{
    const auto settings = Registry();
    QList<TLogicalDevice> list;
    const int n = CountIn(*settings);
    for (int i = 0; i < n; ++i)
        list << ReadFrom(*settings, i);
    return list;
}

std::optional<TLogicalDevice> ReadLogicalDevice(int index)
{
    const auto settings = Registry();
    // CountIn sets the bound, so a device lying past a gap in the numbering reads as absent.
    if (index < 0 || index >= CountIn(*settings))
        return std::nullopt;
    return ReadFrom(*settings, index);
}

int WriteLogicalDevice(int index, const TLogicalDevice &device)
{
    const auto settings = Registry();
    // The index may equal the count, which appends. A larger index is refused, so no gap can
    // appear that would hide later devices.
    if (index < 0 || index > CountIn(*settings))
        return -1;
    WriteTo(*settings, index, device);
    settings->sync();
    // Success is judged by status() after the sync, so a write the backend failed to store returns
    // -1.
    return settings->status() == QSettings::NoError ? index : -1;
}

int RemoveLogicalDevicesOf(const QString &id)
{
    return RemoveLogicalDevicesWhere([&id](int, const TLogicalDevice &d) { return d.VirtualDevice == id; });
}

bool RemoveLogicalDevice(int index)
{
    // Devices are matched by position only. For an index out of range nothing is dropped and the
    // result is false.
    return RemoveLogicalDevicesWhere([index](int i, const TLogicalDevice &) { return i == index; }) > 0;
}

bool RemoveVirtualStateFile(const QString &id, QString *error)
{
    const QString path = VirtualStatePath(id);
    QString message;
    // An invalid id gives an empty path and is reported the same way as a missing file.
    if (path.isEmpty() || !QFile::exists(path))
        message = QStringLiteral("no virtual register \"%1\"").arg(id);
    else if (!QFile::remove(path))
        message = QStringLiteral("cannot remove %1").arg(path);
    if (!message.isEmpty()) {
        if (error)
            *error = message;
        return false;
    }
    // The results for the journal and lock files are not checked, so their absence is not an
    // error. Only the state file decides success.
    QFile::remove(TVirtualStore::JournalPath(path));
    QFile::remove(path + QStringLiteral(".lock"));
    return true;
}

bool ReadVirtualTime()
{
    return Registry()->value(VirtualTimeKey, false).toBool();
}

bool WriteVirtualTime(bool on)
{
    const auto settings = Registry();
    // Turning the setting off removes the key, so the registry holds VirtualTime only while it is
    // on. ReadVirtualTime's default of false covers the absent key.
    if (on)
        settings->setValue(VirtualTimeKey, true);
    else
        settings->remove(VirtualTimeKey);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

QString VirtualDriverVersion()
{
    return QStringLiteral("1.0.0.1 (virtual)");
}

} // namespace tessaro::virt
