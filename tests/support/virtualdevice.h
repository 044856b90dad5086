#pragma once

// Virtual registers for tests: made, changed and read back through their state files, as another
// process would.

#include "device/driverpaths.h"
#include "device/mirvalt.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualstate.h"
#include "device/xmldriverparams.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tessaro::test {

// The driver's settings as on a fresh machine: no Mirvalt.xml, no logical devices in either hive
// and no virtual registers.
void ClearDriverSettings();

// No virtual register is left: neither its logical devices nor its state file.
void RemoveVirtualDevices();

// Writes a register's state file (replacing one that is there); a failure fails the running test.
void SaveVirtualDevice(const virt::TVirtualState &state);
// A new register in its factory state; an empty id is made up. Returns the id.
QString CreateVirtualDevice(virt::TNewDeviceOptions options = {});
// A bench of registers, each of its own identity (ids made up when empty), reached through the
// logical devices 0, 1, 2, ... in the order given, named "Касса 1", "Касса 2", ... Returns the ids.
QStringList CreateVirtualBench(const std::vector<virt::TNewDeviceOptions> &registers);
// Changes a register's state through its own store.
void EditVirtualDevice(const QString &id, const std::function<void(virt::TVirtualState &)> &change);
// The register's state as its file holds it now.
virt::TVirtualState VirtualDeviceState(const QString &id);
// A driver whose calls always reach register id.
std::unique_ptr<IMirvaltBackend> VirtualDeviceBackend(const QString &id);

// A fresh virtual register per test, reached through a driver bound to it.
class VirtualDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { Id = NewDevice(); }

    static QString NewDevice(virt::TNewDeviceOptions options = {}) { return CreateVirtualDevice(std::move(options)); }

    std::unique_ptr<TMirvalt> Open(const QString &id = {}) const
    {
        return std::make_unique<TMirvalt>(VirtualDeviceBackend(id.isEmpty() ? Id : id));
    }

    void Edit(const std::function<void(virt::TVirtualState &)> &change, const QString &id = {}) const
    {
        EditVirtualDevice(id.isEmpty() ? Id : id, change);
    }

    virt::TVirtualState State(const QString &id = {}) const { return VirtualDeviceState(id.isEmpty() ? Id : id); }

    static void AddFault(virt::TVirtualState &s, const QString &method, int code, int count = -1,
                         bool afterFlash = false)
    {
        virt::TFaultEntry f;
        f.Method = method;
        f.Code = code;
        f.Count = count;
        f.AfterFlash = afterFlash;
        s.Faults.push_back(f);
    }

    QString Id;
};

} // namespace tessaro::test
