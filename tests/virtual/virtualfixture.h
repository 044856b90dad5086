/*
 * Shared setup for tests of virtual registers. ClearDriverSettings returns the driver's settings
 * to their state on a fresh machine, and VirtualDeviceTest creates a new register file for each
 * test and keeps its id in Id. Edit and State each open their own TVirtualStore on the state path,
 * as a separate process would, while Open binds a driver to a backend for the register. Helpers
 * that take an id fall back to Id when it is empty. SetUp must run before them, since it installs
 * the virtual driver and fills Id.
 */
#pragma once

#include "device/driverpaths.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "device/xmldriverparams.h"

#include <QFile>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace tessaro::test {

// The driver's settings as on a fresh machine: no Mirvalt.xml, no logical devices in either hive
// and no virtual registers.
inline void ClearDriverSettings()
{
    QFile::remove(TXmlDriverParams::GetParamsFileName());
    // Drops the cached storage type, so it is not carried over from before the settings file was
    // removed.
    ResetStorageTypeCache();
    for (const int storage : {0, 1}) {
        const auto settings = OpenDriverRegistry(storage);
        settings->remove(LogicalDevicesGroup);
        // sync writes the removal out at once, so other processes and settings objects no longer
        // see the devices.
        settings->sync();
    }
    // Removes every register file listed, not just the ones this test made.
    for (const QString &id : virt::ListVirtualDeviceIds())
        QFile::remove(virt::VirtualStatePath(id));
}

// A fresh virtual register per test, reached through a driver bound to it.
class VirtualDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        virt::InstallVirtualDriver();
        Id = NewDevice();
    }

    static QString NewDevice(virt::TNewDeviceOptions options = {})
    {
        // The random id is "d" plus the first 12 hex digits of a UUID written without braces or
        // dashes.
        if (options.Id.isEmpty())
            options.Id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QString error;
        // A failed Create is reported with its error text, and the id is still returned.
        EXPECT_TRUE(virt::TVirtualStore::Create(virt::VirtualStatePath(options.Id), virt::NewVirtualState(options),
                                                false, &error))
            << error.toStdString();
        return options.Id;
    }

    std::unique_ptr<TMirvalt> Open(const QString &id = {}) const
    {
        // The driver talks to the register through its own TVirtualBackend, with no logical device
        // in between.
        return std::make_unique<TMirvalt>(std::make_unique<virt::TVirtualBackend>(id.isEmpty() ? Id : id));
    }

    // Changes the device's state the way another process would: through its own store.
    void Edit(const std::function<void(virt::TVirtualState &)> &change, const QString &id = {}) const
    {
        virt::TVirtualStore store(virt::VirtualStatePath(id.isEmpty() ? Id : id));
        // An ASSERT inside a helper returns only from the helper. A failed update is reported, but
        // the calling test keeps running.
        ASSERT_EQ(store.Update([&](virt::TVirtualState &s) {
            change(s);
            return true;
        }),
                  virt::TVirtualStore::TResult::Ok);
    }

    virt::TVirtualState State(const QString &id = {}) const
    {
        virt::TVirtualStore store(virt::VirtualStatePath(id.isEmpty() ? Id : id));
        // Peek gives null when the state cannot be read. The state is copied out before the store
        // goes out of scope, and a default state is returned after a failure.
        const virt::TVirtualState *s = store.Peek();
        EXPECT_NE(s, nullptr);
        return s ? *s : virt::TVirtualState {};
    }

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

    // Filled in SetUp with the id of this test's register.
    QString Id;
};

} // namespace tessaro::test
