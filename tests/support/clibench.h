#pragma once

// tessaro-cli as a process on a bench of virtual registers: a package that takes bootloader 105 to
// 106 (saving the settings tables around the flash), served with the catalogue, the registry and
// the support logger by the loopback test server, and the DFU stand-in as the user's tool.

#include "clifixture.h"
#include "device/virtual/defaultdevice.h"
#include "servedpackage.h"
#include "virtualdevice.h"
#include "workflowfixture.h"

#include <QFile>

namespace tessaro::test {

class CliBench : public CliFixture<WorkflowTest>
{
public:
    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        ASSERT_TRUE(QFile::copy(Package + QStringLiteral("boot.bin"), Served.Source + QStringLiteral("boot.bin")));
        Served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,)"
                     R"("info":"Bootloader"}]})");
        Served.Pack();
        Served.Start();
    }

    void TearDown() override
    {
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    // A register on bootloader 105 (the package updates it) or 106 (nothing to do).
    static virt::TNewDeviceOptions Register(const char *serial, int bootloader = 105)
    {
        virt::TNewDeviceOptions options;
        options.Serial = QLatin1String(serial);
        options.Bootloader = bootloader;
        return options;
    }

    // The update from the served catalogue's one entry, with the extra arguments.
    QStringList Update(const QStringList &extra) const
    {
        return QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                            QStringLiteral("1")}
        + extra;
    }

    // Standard output and error kept apart, nothing typed at the terminal.
    TProgramRun Run(const QStringList &arguments) const { return RunCli(arguments, {.MergeChannels = false}); }

    TServedPackage Served;
};

} // namespace tessaro::test
