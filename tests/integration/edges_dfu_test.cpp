// One register per DFU command: tessaro-cli as a process on a bench of virtual registers, with
// dfu-sim as the user's DFU tool. Another register waiting in its loader is never written, and a
// run killed in the middle of a write leaves no tool writing and no folder behind.
#include "clibench.h"
#include "device/virtual/faultplan.h"
#include "processalive.h"

#include <QDir>
#include <QProcess>
#include <csignal>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class DfuAddressing : public CliBench
{
};

const char *const Serials[] = {"0001110149000801", "0001110149000802"};

void EnterLoader(const QString &id, bool dfu = true)
{
    EditVirtualDevice(id, [dfu](virt::TVirtualState &s) { s.Dfu = dfu; });
}

} // namespace

// The first register waits in DFU mode; the second is updated, and only it is written.
TEST_F(DfuAddressing, ARegisterInItsLoaderBesideTheOneUpdatedIsNotTouched)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1])});
    EnterLoader(ids[0]);

    const TProgramRun run = Run(
        Update({QStringLiteral("--device"), QStringLiteral("1"), QStringLiteral("--yes"), QStringLiteral("--nolog")}));
    EXPECT_EQ(run.Exit, 0) << run.All().toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[1]).Bootloader, 106);
    EXPECT_EQ(VirtualDeviceState(ids[1]).FlashCount, 1);
    EXPECT_FALSE(VirtualDeviceState(ids[1]).Dfu);
    EXPECT_TRUE(VirtualDeviceState(ids[0]).Dfu);
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);

    // The stand-in as dfu-util: with two in DFU mode it needs the serial, and writes only that one.
    EnterLoader(ids[1]);
    const QString dfuSim = ToolPath(QStringLiteral("dfu-sim"));
    const QString image = Package + QStringLiteral("boot.bin");
    const TProgramRun unnamed = RunProgram(dfuSim, {QStringLiteral("-D"), image});
    EXPECT_NE(unnamed.Exit, 0);
    EXPECT_TRUE(unnamed.Out.contains(QStringLiteral("More than one DFU capable USB device found")))
        << unnamed.Out.toStdString();
    const TProgramRun listed = RunProgram(dfuSim, {QStringLiteral("-l"), QStringLiteral("-S"), Serials[0]});
    EXPECT_TRUE(listed.Out.contains(QLatin1String(Serials[0])));
    EXPECT_FALSE(listed.Out.contains(QLatin1String(Serials[1]))) << listed.Out.toStdString();
    const TProgramRun named = RunProgram(dfuSim, {QStringLiteral("-D"), image, QStringLiteral("-S"), Serials[0]});
    EXPECT_EQ(named.Exit, 0) << named.Out.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 1);
    EXPECT_EQ(VirtualDeviceState(ids[1]).FlashCount, 1);
    EXPECT_TRUE(VirtualDeviceState(ids[1]).Dfu);
}

// The history names an unfinished flash of the second register, but the one waiting in DFU mode
// on the chosen line is the first: recover --serial of the second writes nothing.
TEST_F(DfuAddressing, RecoverOfAnotherSerialThanTheListedOneWritesNothing)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1])});
    EditVirtualDevice(ids[1], [](virt::TVirtualState &s) {
        virt::TFaultEntry fault;
        fault.Method = virt::FaultStep::DfuDownload;
        fault.Count = 1;
        s.Faults.push_back(fault);
    });
    const TProgramRun failed = Run(
        Update({QStringLiteral("--device"), QStringLiteral("1"), QStringLiteral("--yes"), QStringLiteral("--nolog")}));
    ASSERT_EQ(failed.Exit, 2) << failed.All().toStdString();
    ASSERT_TRUE(VirtualDeviceState(ids[1]).Dfu);
    // Switched off and on it runs its old loader again; meanwhile the first waits in DFU mode.
    EnterLoader(ids[1], false);
    EnterLoader(ids[0]);

    const TProgramRun recover
        = Run({QStringLiteral("recover"), QStringLiteral("--serial"), Serials[1], QStringLiteral("--device"),
               QStringLiteral("0"), QStringLiteral("--yes"), QStringLiteral("--nolog")});
    EXPECT_EQ(recover.Exit, 5) << recover.All().toStdString();
    EXPECT_TRUE(recover.All().contains(
        QStringLiteral("Программа прошивки не показывает ККТ %1 в режиме DFU").arg(QLatin1String(Serials[1]))))
        << recover.All().toStdString();
    for (const QString &id : ids)
        EXPECT_EQ(VirtualDeviceState(id).FlashCount, 0) << id.toStdString();
    EXPECT_TRUE(VirtualDeviceState(ids[0]).Dfu);
    EXPECT_EQ(VirtualDeviceState(ids[0]).Bootloader, 105);
}

// kill -9 while the tool writes: the tool ends with the run and writes nothing; the next run finds
// the register waiting in DFU mode, writes nothing either, and removes the killed run's folder.
TEST_F(DfuAddressing, ARunKilledWhileTheToolWritesLeavesNoWriterAndNoFolder)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0])});
    EditVirtualDevice(ids[0], [](virt::TVirtualState &s) {
        virt::TFaultEntry slow;
        slow.Method = virt::FaultStep::DfuDownload;
        slow.Action = QStringLiteral("slow");
        slow.Code = 8000;
        slow.Count = 1;
        s.Faults.push_back(slow);
    });
    TProgramOptions options;
    options.WorkDir = Program;
    options.Env = QProcessEnvironment::systemEnvironment();
    const QString temp = NewTempDir(QStringLiteral("run-temp"));
    options.Env.insert(QStringLiteral("TEMP"), temp);
    options.Env.insert(QStringLiteral("TMPDIR"), temp);
    const auto folders = [&temp] {
        return QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };

    QProcess first;
    StartProgram(first, Cli(), Update({QStringLiteral("--yes"), QStringLiteral("--nolog")}), options);
    const qint64 tool = WaitForChildWith(first.processId(), "-D", 120000);
    ASSERT_NE(tool, 0) << first.readAll().toStdString();
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished();
    EXPECT_FALSE(ProcessAlive(tool)) << "the DFU tool outlived the run";
    EXPECT_EQ(folders().size(), 1);

    const TProgramRun second = RunProgram(Cli(), Update({QStringLiteral("--yes"), QStringLiteral("--nolog")}), options);
    EXPECT_TRUE(second.Out.contains(QStringLiteral("ККТ находится в режиме DFU"))) << second.Out.toStdString();
    const virt::TVirtualState device = VirtualDeviceState(ids[0]);
    EXPECT_EQ(device.FlashCount, 0);
    EXPECT_TRUE(device.Dfu);
    EXPECT_TRUE(folders().isEmpty()) << folders().join(u' ').toStdString();
}
