// A register left in DFU mode by a failed download, as an engineer meets it: tessaro-cli runs as a
// process against the loopback test server, on a virtual register faulted with mirvalt-emu, with
// dfu-sim as the DFU tool.
#include "clifixture.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualstate.h"
#include "loggerevents.h"
#include "servedpackage.h"
#include "virtualdevice.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

constexpr const char *DeviceId = "kkt1";
const QString Serial = QStringLiteral("0001110149000123");

class RecoverTest : public CliFixture<>
{
protected:
    TServedPackage Served;

    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        Emu({QStringLiteral("create"), DeviceId});
        // The flash resets the settings and the register asks to be set up again.
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("profile.resetOnFlash=1"),
             QStringLiteral("profile.notInitialisedCode=120"), QStringLiteral("cell.1.1.13=12")});
    }

    void TearDown() override
    {
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    // A firmware update C.1 -> C.2 build 22500 that backs up and restores the settings.
    void ServeFirmware()
    {
        Emu({QStringLiteral("image"), Served.Source + QStringLiteral("fw.bin"), QStringLiteral("--firmware"),
             QStringLiteral("C.2"), QStringLiteral("--build"), QStringLiteral("22500"), QStringLiteral("--date"),
             QStringLiteral("2026-10-01")});
        Served.Rules(R"({"RULES":[{"level":2,"bootloader":105,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                     R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":true,"info":"Firmware C.2"}]})");
        Served.Pack();
        Served.Start();
    }

    QStringList UpdateArgs() const
    {
        return QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                            QStringLiteral("1")}
        + Served.ReportingOptions();
    }

    virt::TVirtualState Device() const { return VirtualDeviceState(QString::fromLatin1(DeviceId)); }
};

} // namespace

TEST_F(RecoverTest, AFailedDownloadIsNamedByTheNextCheckAndRecoverFinishesIt)
{
    ServeFirmware();
    Emu({QStringLiteral("fault"), DeviceId, QStringLiteral("--dfu"), QStringLiteral("fail"), QStringLiteral("--count"),
         QStringLiteral("1")});

    // The download fails: the pass waits for the restart, then says the firmware was not written
    // and how to finish it.
    const TProgramRun failed = RunCli(UpdateArgs() << QStringLiteral("--yes"));
    EXPECT_EQ(failed.Exit, 3) << failed.Out.toStdString();
    EXPECT_TRUE(failed.Out.contains(QStringLiteral("Не удалось загрузить прошивку в ККТ.")));
    EXPECT_TRUE(failed.Out.contains(QStringLiteral("Прошивка не была записана в ККТ ") + Serial))
        << failed.Out.toStdString();
    EXPECT_TRUE(failed.Out.contains(QStringLiteral("tessaro-cli recover --serial ") + Serial));
    EXPECT_TRUE(Device().Dfu);
    const TProgramRun listed = RunProgram(ToolPath(QStringLiteral("dfu-sim")), {QStringLiteral("-l")});
    EXPECT_EQ(listed.Exit, 0);
    EXPECT_TRUE(listed.Out.contains(QStringLiteral("serial=\"%1\"").arg(Serial))) << listed.Out.toStdString();

    // The next check names DFU mode instead of a lost connection; the offer answered no flashes
    // nothing. The support service still hears "no answer" as before.
    const qsizetype reported = LoggerEvents(Served.LoggerFolder()).size();
    const TProgramRun check = RunCli(UpdateArgs());
    EXPECT_EQ(check.Exit, 5) << check.Out.toStdString();
    EXPECT_TRUE(check.Out.contains(QStringLiteral("ККТ находится в режиме DFU: обновление не было завершено.")))
        << check.Out.toStdString();
    EXPECT_FALSE(check.Out.contains(QStringLiteral("Не удалось соединиться с ККТ")));
    EXPECT_TRUE(check.Out.contains(QStringLiteral("не было завершено: ККТ осталась в режиме DFU.")));
    EXPECT_TRUE(
        LoggerEvents(Served.LoggerFolder()).mid(reported).contains(QStringLiteral("InstallResult:KkmNotRespond")));
    const int flashes = Device().FlashCount;

    const TProgramRun declined = RunCli({QStringLiteral("recover")});
    EXPECT_EQ(declined.Exit, 1) << declined.Out.toStdString();
    EXPECT_TRUE(Device().Dfu);
    EXPECT_EQ(Device().FlashCount, flashes);

    // Finished from the cache's copy of the package, with the server gone.
    Served.Server.Stop();
    const TProgramRun recovered
        = RunCli({QStringLiteral("recover"), QStringLiteral("--serial"), Serial, QStringLiteral("--yes")});
    EXPECT_EQ(recovered.Exit, 0) << recovered.Out.toStdString();
    EXPECT_TRUE(recovered.Out.contains(QStringLiteral("Обновление ККТ %1 завершено.").arg(Serial)));
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(device.Build, 22500);
    EXPECT_EQ(device.Mode, 4);
    EXPECT_EQ(device.Table(1)->Fields[12].Ints[0], 12); // the flash reset it; the pending backup put it back
    EXPECT_FALSE(QFile::exists(Program + QStringLiteral("/ecrdata/") + Serial + QStringLiteral("/tables.pending")));

    // Nothing is left to finish.
    const TProgramRun again = RunCli({QStringLiteral("recover"), QStringLiteral("--yes")});
    EXPECT_EQ(again.Exit, 1) << again.Out.toStdString();
    EXPECT_TRUE(again.Out.contains(QStringLiteral("не находится в режиме DFU")));
}

} // namespace tessaro::test
