#pragma once

// A device check end to end on a virtual register: a package folder with images and rules, the
// DFU stand-in as the user's installed tool, the scripted user interface and the fake clock.

#include "app/mainworkflow.h"
#include "device/untdriver.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/firmwareimage.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "fakeclock.h"
#include "fakeui.h"
#include "tables/tablesfile.h"
#include "testcontext.h"
#include "testenv.h"
#include "util/settings.h"
#include "virtualdevice.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessaro::test {

class TFakeMainView : public IMainView
{
public:
    int Method = 0;
    bool CheckEnabled = true;
    bool MethodControlsEnabled = true;
    int CloseRequests = 0;
    QStringList Changes; // "check off", "method on", ... in order

    int MethodIndex() const override { return Method; }
    void SetCheckButtonEnabled(bool enabled) override
    {
        CheckEnabled = enabled;
        Changes << QStringLiteral("check %1").arg(enabled ? "on" : "off");
    }
    void SetMethodControlsEnabled(bool enabled) override
    {
        MethodControlsEnabled = enabled;
        Changes << QStringLiteral("method %1").arg(enabled ? "on" : "off");
    }
    void RequestClose() override { ++CloseRequests; }
};

class WorkflowTest : public ::testing::Test
{
public:
    static constexpr const char *DeviceId = "kkt1";

    void SetUp() override
    {
        const QString data = NewTempDir(QStringLiteral("tables"));
        SetTablesBaseFolders(data);
        RemoveVirtualDevices();
        virt::TNewDeviceOptions options;
        options.Id = QString::fromLatin1(DeviceId);
        State = virt::NewVirtualState(options);
        // A flash puts the settings back to the factory's and the device asks to be set up again.
        State.Profile.ResetOnFlash = true;
        State.Profile.NotInitialisedCode = 120;
        Package = NewTempDir(QStringLiteral("pkg")) + QLatin1Char('/');
        Workflow = std::make_unique<TMainWorkflow>(Ctx, View);
        Workflow->UsePackage(Package, {});
        // Never the machine's own dfu-util: every flash goes to the stand-in unless a test says otherwise.
        InstallTool();
    }

    void TearDown() override
    {
        for (const char *key : {"DfuTool", "DfuToolSha256", "DfuListTimeoutMs", "DfuFlashTimeoutMs"})
            SetProgramSettingForRun(QLatin1String(key), QVariant());
    }

    // Writes the device's state file and registers it as logical device 0.
    void SaveDevice()
    {
        SaveVirtualDevice(State);
        virt::TLogicalDevice ld;
        ld.Name = QStringLiteral("Касса 1");
        ld.VirtualDevice = State.Id;
        ASSERT_EQ(virt::WriteLogicalDevice(0, ld), 0);
        Ctx.Driver.Reset();
    }

    // The device as its state file holds it now.
    virt::TVirtualState Device() { return VirtualDeviceState(State.Id); }

    void ChangeDevice(const std::function<void(virt::TVirtualState &)> &change) { EditVirtualDevice(State.Id, change); }

    void WriteImage(const QString &name, const virt::TFirmwareImage &image)
    {
        QFile f(Package + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(virt::MakeImage(image, 512));
    }

    static QString DfuSim() { return BuildDir() + QStringLiteral("/tools/dfu-sim/dfu-sim"); }

    // The DFU tool the user installed: the stand-in, named by the "DfuTool" setting.
    void InstallTool()
    {
        ASSERT_TRUE(QFile::exists(DfuSim())) << "build dfu-sim first";
        SetProgramSettingForRun(QStringLiteral("DfuTool"), DfuSim());
    }

    static TFWRule BootloaderRule(int from, int to)
    {
        TFWRule rule;
        rule.level = 1;
        rule.filename = QStringLiteral("boot.bin");
        rule.bootloader = from;
        rule.blver = to;
        rule.savesetting = true;
        rule.info = "Bootloader update";
        return rule;
    }

    static TFWRule FirmwareRule(const QByteArray &from, int minBootloader, const QByteArray &to, int toBuild)
    {
        TFWRule rule;
        rule.level = 2;
        rule.filename = QStringLiteral("fw.bin");
        rule.firmware = from;
        rule.build = -1;
        rule.bootloader = minBootloader;
        rule.fwver = to;
        rule.fwbuild = toBuild;
        rule.savesetting = true;
        rule.info = "Firmware update";
        return rule;
    }

    static virt::TFirmwareImage BootImage(int version)
    {
        virt::TFirmwareImage image;
        image.Kind = virt::TFirmwareImage::TKind::Bootloader;
        image.Bootloader = version;
        return image;
    }

    static virt::TFirmwareImage FirmwareImage(const QString &firmware, int build)
    {
        virt::TFirmwareImage image;
        image.Firmware = firmware;
        image.Build = build;
        image.Date = QDate(2026, 10, 1);
        return image;
    }

    // The standard package: bootloader 105 -> 106, then firmware C.1 -> C.2 build 22500, which
    // needs bootloader 106.
    void StandardPackage()
    {
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
        InstallTool();
        Workflow->UsePackage(Package, {BootloaderRule(105, 106), FirmwareRule("C.1", 106, "C.2", 22500)});
    }

    // Changes the rules the package was loaded with.
    void ChangeRules(const std::function<void(TFWRules &)> &change)
    {
        TFWRules rules = Workflow->Rules();
        change(rules);
        Workflow->UsePackage(Package, rules);
    }

    TTestContext Ctx {virt::VirtualDriverFactory(FakeClock())};
    virt::TVirtualState State;
    QString Package;
    TFakeMainView View;
    std::unique_ptr<TMainWorkflow> Workflow;
};

} // namespace tessaro::test
