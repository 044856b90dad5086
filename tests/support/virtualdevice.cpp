/*
 * Test helpers that create, change and read virtual registers only through their state files and
 * the driver's registry. CreateVirtualDevice and CreateVirtualBench write factory-state files, and
 * the bench also writes one logical device per register. EditVirtualDevice and VirtualDeviceState
 * open a new TVirtualStore on the file for each call. ClearDriverSettings removes the params file,
 * the logical devices in storages 0 and 1, and every register.
 */
#include "virtualdevice.h"
#include "fakeclock.h"

#include "device/driverpaths.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "device/xmldriverparams.h"

#include <QFile>
#include <QUuid>

namespace tessaro::test {

void ClearDriverSettings()
{
    QFile::remove(TXmlDriverParams::GetParamsFileName());
    ResetStorageTypeCache();
    // Both storages are cleared so that no logical device survives in either one.
    for (const int storage : {0, 1}) {
        const auto settings = OpenDriverRegistry(storage);
        settings->remove(LogicalDevicesGroup);
        settings->sync();
    }
    RemoveVirtualDevices();
}

void RemoveVirtualDevices()
{
    for (const QString &id : virt::ListVirtualDeviceIds()) {
        virt::RemoveLogicalDevicesOf(id);
        QFile::remove(virt::VirtualStatePath(id));
    }
}

void SaveVirtualDevice(const virt::TVirtualState &state)
{
    QString error;
    // The third argument is true here and false in CreateVirtualDevice; the header says saving
    // replaces an existing file.
    EXPECT_TRUE(virt::TVirtualStore::Create(virt::VirtualStatePath(state.Id), state, true, &error))
        << error.toStdString();
}

QString CreateVirtualDevice(virt::TNewDeviceOptions options)
{
    // A made-up id is "d" followed by the first 12 of the UUID's 32 hex digits, so it is 13
    // characters long.
    if (options.Id.isEmpty())
        options.Id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QString error;
    EXPECT_TRUE(
        virt::TVirtualStore::Create(virt::VirtualStatePath(options.Id), virt::NewVirtualState(options), false, &error))
        << error.toStdString();
    return options.Id;
}

QStringList CreateVirtualBench(const std::vector<virt::TNewDeviceOptions> &registers)
{
    QStringList ids;
    for (const virt::TNewDeviceOptions &options : registers) {
        virt::TLogicalDevice ld;
        // Names and ports count from 1 while indexes count from 0, so the third register is "Касса
        // 3" on port 3 at index 2.
        ld.Name = QStringLiteral("Касса %1").arg(ids.size() + 1);
        ld.ComNumber = int(ids.size()) + 1; // a port of its own, as a bench of real registers has
        ld.VirtualDevice = CreateVirtualDevice(options);
        // WriteLogicalDevice should return the index it wrote to. A mismatch marks the test
        // failed, but the loop goes on.
        EXPECT_EQ(virt::WriteLogicalDevice(int(ids.size()), ld), int(ids.size()));
        ids.append(ld.VirtualDevice);
    }
    return ids;
}

void EditVirtualDevice(const QString &id, const std::function<void(virt::TVirtualState &)> &change)
{
    virt::TVirtualStore store(virt::VirtualStatePath(id));
    // The callback always returns true, so every change is kept.
    EXPECT_EQ(store.Update([&](virt::TVirtualState &s) {
        change(s);
        return true;
    }),
              virt::TVirtualStore::TResult::Ok);
}

virt::TVirtualState VirtualDeviceState(const QString &id)
{
    virt::TVirtualStore store(virt::VirtualStatePath(id));
    const virt::TVirtualState *s = store.Peek();
    EXPECT_NE(s, nullptr) << id.toStdString();
    // A missing file fails the test with the id and returns a default-built state, not null.
    return s ? *s : virt::TVirtualState {};
}

std::unique_ptr<IMirvaltBackend> VirtualDeviceBackend(const QString &id)
{
    return std::make_unique<virt::TVirtualBackend>(id, FakeClock());
}

} // namespace tessaro::test
