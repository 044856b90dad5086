// The service bench at once: `tessaro-cli --all-devices --jobs 10` updating the bootloader of ten
// virtual registers, next to the same update of one register alone, in the same run; dfu-sim is
// the DFU tool. Most of a pass is the restart the workflow waits for by design, so ten at once
// should take little more than one.
#include "benchprocess.h"
#include "benchratios.h"

#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

using namespace tessaro;
using namespace tessaro::bench;

namespace {

constexpr int Registers = 10;

QString Folder()
{
    const QString folder = DataDir() + QStringLiteral("parallel/");
    QDir().mkpath(folder);
    return folder;
}

// A package that takes bootloader 105 to 106, saving the settings tables around the flash.
QString MakePackage()
{
    const QString source = Folder() + QStringLiteral("src/");
    QDir().mkpath(source);
    Require(RunProcess(QStringLiteral(TESSARO_EMU_EXE),
                       {QStringLiteral("image"), source + QStringLiteral("boot.bin"), QStringLiteral("--bootloader"),
                        QStringLiteral("106")})
                    .ExitCode
                == 0,
            "mirvalt-emu image failed");
    QFile rules(source + QStringLiteral("rules.json"));
    Require(rules.open(QIODevice::WriteOnly | QIODevice::Truncate), "rules");
    rules.write(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,)"
                R"("info":"Bootloader"}]})");
    rules.close();
    const QString zip = Folder() + QStringLiteral("bootloader.zip");
    QFile::remove(zip);
    Require(RunProcess(QStringLiteral(TESSARO_PACK_EXE), {QStringLiteral("build"), source, zip}).ExitCode == 0,
            "package build failed");
    return zip;
}

// dfu-sim as the dfu-util the program finds in PATH, so that no setting of the user's is needed.
void PutDfuToolInPath()
{
    const QString bin = Folder() + QStringLiteral("bin");
    QDir().mkpath(bin);
    QFile::remove(bin + QStringLiteral("/dfu-util"));
    Require(QFile::link(QStringLiteral(TESSARO_DFU_SIM_EXE), bin + QStringLiteral("/dfu-util")), "dfu-util link");
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
}

// Ten registers on bootloader 105 in their factory state, reached through logical devices 0 to 9
// on ports COM1 to COM10.
void ResetBench()
{
    for (const QString &other : virt::ListVirtualDeviceIds())
        virt::RemoveLogicalDevicesOf(other);
    for (int i = 0; i < Registers; ++i) {
        virt::TNewDeviceOptions options;
        options.Id = QStringLiteral("bench-parallel-%1").arg(i);
        options.Serial = QStringLiteral("00011101490005%1").arg(i, 2, 10, QLatin1Char('0'));
        QString error;
        Require(virt::TVirtualStore::Create(virt::VirtualStatePath(options.Id), virt::NewVirtualState(options), true,
                                            &error),
                "cannot create a register");
        virt::TLogicalDevice ld;
        ld.Name = QStringLiteral("Bench %1").arg(i + 1);
        ld.ComNumber = i + 1; // a port each: registers on one port cannot be reached at once
        ld.VirtualDevice = options.Id;
        Require(virt::WriteLogicalDevice(i, ld) == i, "cannot register a register");
    }
}

int Updated()
{
    int updated = 0;
    for (int i = 0; i < Registers; ++i) {
        virt::TVirtualStore store(virt::VirtualStatePath(QStringLiteral("bench-parallel-%1").arg(i)));
        const virt::TVirtualState *s = store.Peek();
        updated += s && s->Bootloader == 106 && !s->Dfu ? 1 : 0;
    }
    return updated;
}

void BM_TenRegistersAtOnce(benchmark::State &state)
{
    const QString package = MakePackage();
    PutDfuToolInPath();
    const QString cli = QStringLiteral(TESSARO_CLI_EXE);
    const QStringList common
        = {QStringLiteral("--package-file"), package, QStringLiteral("--yes"), QStringLiteral("--nolog")};
    TProcessResult one, ten;
    for (auto _ : state) {
        ResetBench();
        one = RunProcess(cli, QStringList {QStringLiteral("--device"), QStringLiteral("0")} + common, true);
        Require(one.ExitCode == 0 && Updated() == 1, "the update of one register failed");
        ResetBench();
        ten = RunProcess(
            cli,
            QStringList {QStringLiteral("--all-devices"), QStringLiteral("--jobs"), QString::number(Registers)}
                + common,
            true);
        Require(ten.ExitCode == 0 && Updated() == Registers, "the update of ten registers at once failed");
        state.SetIterationTime(ten.Seconds);
    }
    Record(state,
           TimeRatio(QStringLiteral("ten registers with --jobs 10 vs one alone (bootloader update)"), ten.Seconds,
                     one.Seconds, 1.50),
           ten.Seconds, one.Seconds);
    // wait4 gives the largest resident set among the run and the processes it waited for.
    const double memory = double(ten.PeakRssKib) / double(one.PeakRssKib);
    Record({QStringLiteral("peak memory of one process, ten at once vs one alone"),
            QStringLiteral("%1 MiB").arg(ten.PeakRssKib / 1024.0, 0, 'f', 1),
            QStringLiteral("%1 MiB").arg(one.PeakRssKib / 1024.0, 0, 'f', 1), QString::number(memory, 'f', 2),
            QStringLiteral("<= 2.00"), memory <= 2.0});
    // The whole run: the run itself, a tessaro-cli per register and their DFU tool runs together.
    const double tree = double(ten.PeakTreePssKib) / double(one.PeakTreePssKib);
    Record({QStringLiteral("peak memory of the whole run (PSS), ten at once vs one"),
            QStringLiteral("%1 MiB").arg(ten.PeakTreePssKib / 1024.0, 0, 'f', 1),
            QStringLiteral("%1 MiB").arg(one.PeakTreePssKib / 1024.0, 0, 'f', 1), QString::number(tree, 'f', 2),
            QStringLiteral("<= 2.00"), tree <= 2.0});
    Note(QStringLiteral("--jobs 10 runs one tessaro-cli per register, each holding its register's settings tables: "
                        "the whole run grows with the registers, the largest process does not."));
}
BENCHMARK(BM_TenRegistersAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
