// dfu-sim and mirvalt-emu as the workflow and a tester run them: separate processes that share
// the device state through the same data and settings folders.
#include "fakeclock.h"
#include "virtualdevice.h"

#include "device/driverpaths.h"
#include "device/virtual/firmwareimage.h"
#include "device/virtual/virtualcodes.h"
#include "programrun.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <vector>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// Run from the tool's own folder, as the workflow starts it; standard output kept apart for JSON.
TProgramRun RunTool(const QString &tool, const QStringList &args)
{
    // The tool's own folder becomes the working directory, as when the workflow starts it.
    // Standard output and standard error stay apart, so Out holds only what Json parses. The
    // 30-second wait limits how long a tool that never exits can hold up the test.
    const QString program = ToolPath(tool);
    return RunProgram(program, args,
                      {.WorkDir = QFileInfo(program).absolutePath(), .WaitMs = 30000, .MergeChannels = false});
}

// Parses with exceptions turned off (third argument false), so text that is not JSON gives a
// discarded value instead of throwing. The check then prints both output channels, and the
// discarded value is still returned to the caller.
TJson Json(const TProgramRun &run)
{
    const TJson j = TJson::parse(run.Out.toStdString(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.Out.toStdString() << run.Err.toStdString();
    return j;
}

// Builds an image with MakeImage and writes it as fw.bin in a new temporary folder. The date is
// fixed so that tests can compare ECRSoftDate with 2025-11-20. The model is passed through as
// given, and an empty one stays empty.
QString FirmwareImagePath(const QString &firmware, int build, const QString &model = {})
{
    TFirmwareImage image;
    image.Firmware = firmware;
    image.Build = build;
    image.Date = QDate(2025, 11, 20);
    image.Model = model;
    const QString path = NewTempDir(QStringLiteral("dfu")) + QStringLiteral("/fw.bin");
    QFile file(path);
    // EXPECT rather than ASSERT, because this helper returns a value. A failed open is reported,
    // and the path is still returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(MakeImage(image));
    return path;
}

class ToolsTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        // The base SetUp creates this test's register and stores its id in Id.
        VirtualDeviceTest::SetUp();
        // dfu-sim looks at every register; leftovers of other tests must not be in DFU mode.
        for (const QString &id : ListVirtualDeviceIds())
            if (id != Id)
                QFile::remove(VirtualStatePath(id));
        // Clears logical devices in both storages, 0 and 1. This way the emu tests can expect
        // exactly the devices they create: create reports [0], and list reports one.
        for (const int storage : {0, 1}) {
            const auto settings = OpenDriverRegistry(storage);
            settings->remove(LogicalDevicesGroup);
        }
    }
};

TEST_F(ToolsTest, DfuSimFlashesTheDeviceAndTheDriverSeesTheNewIdentity)
{
    // Binds logical device 0 to this test's register, so a driver made by VirtualDriverFactory
    // reaches it. WriteLogicalDevice returns the index it wrote, here 0.
    ASSERT_EQ(WriteLogicalDevice(0, {QStringLiteral("Касса"), 0, 3, 6, 0, {}, {}, 0, Id}), 0);
    TMirvalt drv(virt::VirtualDriverFactory(
        tessaro::test::FakeClock())()); // the driver as the program makes it: default backend, logical device 0
    // The logical devices are read first, so that ReadSerialNumber goes to the register bound
    // above.
    ASSERT_EQ(drv.GetCountLD(), 0);
    ASSERT_EQ(drv.ReadSerialNumber(), 0);
    const QString serial = drv.SerialNumber;

    // The register is not yet in DFU mode, and SetUp removed every other register. So the listing
    // finds nothing and the tool exits non-zero.
    const TProgramRun none = RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-l")});
    EXPECT_NE(none.Exit, 0);
    EXPECT_TRUE(none.Out.contains(QStringLiteral("No DFU capable USB device")));

    // After SetDFUMode through the driver, the separate dfu-sim process sees the register, listed
    // under its serial.
    ASSERT_EQ(drv.SetDFUMode(), 0);
    const TProgramRun list = RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-l")});
    EXPECT_EQ(list.Exit, 0);
    EXPECT_TRUE(list.Out.contains(QStringLiteral("serial=\"%1\"").arg(serial))) << list.Out.toStdString();

    // mid(6, 4) takes characters 7–10 of the serial, which must equal the model code. This gives
    // the image this register's model; an image of another model is refused, as the failure cases
    // show.
    const QString image = FirmwareImagePath(QStringLiteral("C.5"), 24001, serial.mid(6, 4));
    const TProgramRun flash = RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-D"), image});
    EXPECT_EQ(flash.Exit, 0) << flash.Out.toStdString();
    EXPECT_TRUE(flash.Out.contains(QStringLiteral("Download done.")));

    // The same driver object reads again after another process has rewritten the state. The serial
    // is unchanged, and firmware, build and date now come from the image.
    ASSERT_EQ(drv.ReadSerialNumber(), 0);
    EXPECT_EQ(drv.SerialNumber, serial);
    ASSERT_EQ(drv.GetECRStatus(), 0);
    EXPECT_EQ(drv.ECRMode, 4);
    EXPECT_EQ(drv.ECRSoftVersion, QStringLiteral("C.5"));
    EXPECT_EQ(drv.ECRBuild, 24001);
    EXPECT_EQ(QDateFromDateTime(drv.ECRSoftDate), QDate(2025, 11, 20));
}

// The parameter text as the workflow builds it, handed over whole, is understood too.
TEST_F(ToolsTest, DfuSimTakesTheParameterTextInOnePiece)
{
    // Edit puts the register straight into DFU mode without going through a driver.
    Edit([](TVirtualState &s) { s.Dfu = true; });
    const QString image = FirmwareImagePath(QStringLiteral("C.6"), 24100);
    // The flag and the path go as a single argument with spaces around the flag, so dfu-sim has to
    // split it itself.
    const TProgramRun run = RunTool(QStringLiteral("dfu-sim"), {QStringLiteral(" -D ") + image});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Download done.")));
    // State reads the register from disk after the tool has exited.
    EXPECT_EQ(State().Firmware, QStringLiteral("C.6"));
}

TEST_F(ToolsTest, DfuSimFailuresPrintNoDone)
{
    // The .cut copy keeps only the first 100 bytes, so it is not a valid image. The .none path is
    // never created.
    const QString good = FirmwareImagePath(QStringLiteral("C.5"), 24001);
    QFile::copy(good, good + QStringLiteral(".cut"));
    QFile::resize(good + QStringLiteral(".cut"), 100);
    // Dfu is the starting DFU flag and Fault the action put on a DfuDownload fault. ExitZero says
    // whether the tool should exit 0, and Flashed whether the firmware should end up as C.5.
    struct Case
    {
        const char *What;
        bool Dfu;
        QString Fault; // DfuDownload action, empty for none
        QString Image;
        bool ExitZero;
        bool Flashed;
    } cases[] = {
        {"no device in DFU mode", false, {}, good, false, false},
        {"not an image", true, {}, good + QStringLiteral(".cut"), false, false},
        {"missing image", true, {}, good + QStringLiteral(".none"), false, false},
        {"image of another model",
         true,
         {},
         FirmwareImagePath(QStringLiteral("X"), 1, QStringLiteral("9999")),
         false,
         false},
        {"download fails", true, QStringLiteral("fail"), good, false, false},
        {"written without the last line", true, QStringLiteral("nodone"), good, true, true},
    };
    // Each case starts from firmware C.1, so that C.5 afterwards shows a write happened. Faults
    // are cleared so an earlier case's fault cannot carry over.
    for (const Case &c : cases) {
        Edit([&](TVirtualState &s) {
            s.Dfu = c.Dfu;
            s.Firmware = QStringLiteral("C.1");
            s.Faults.clear();
            if (!c.Fault.isEmpty()) {
                // AddFault appends a DfuDownload entry, and its Action is then replaced by the
                // case's text.
                AddFault(s, QStringLiteral("DfuDownload"), 0, 1);
                s.Faults.back().Action = c.Fault;
            }
        });
        const TProgramRun run = RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-D"), c.Image});
        // The "nodone" case exits 0 and does write the firmware, yet like every other case it must
        // print no done line. The text is therefore compared in upper case so that no spelling of
        // "done" slips through.
        EXPECT_EQ(run.Exit == 0, c.ExitZero) << c.What << ": " << run.Out.toStdString();
        EXPECT_FALSE(run.Out.toUpper().contains(QStringLiteral("DONE"))) << c.What << ": " << run.Out.toStdString();
        const TVirtualState s = State();
        EXPECT_EQ(s.Firmware == QStringLiteral("C.5"), c.Flashed) << c.What;
        // Only one case can start in DFU and also flash: "written without the last line". For it
        // the expected Dfu is false.
        EXPECT_EQ(s.Dfu, c.Dfu && !c.Flashed) << c.What; // a failed write leaves it in its loader
        // After each failure that leaves the register in DFU, listing it still succeeds, and a
        // good download takes it out of DFU with C.5.
        if (s.Dfu) { // still listed there, and a good download brings it back
            EXPECT_EQ(RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-l")}).Exit, 0) << c.What;
            EXPECT_EQ(RunTool(QStringLiteral("dfu-sim"), {QStringLiteral("-D"), good}).Exit, 0) << c.What;
            EXPECT_FALSE(State().Dfu) << c.What;
            EXPECT_EQ(State().Firmware, QStringLiteral("C.5")) << c.What;
        }
    }
}

// The program writing cells (to the journal) while another process rewrites the whole state:
// each waits for the other's lock, and every change of both survives.
TEST_F(ToolsTest, CellWritesWhileAnotherProcessEditsLoseNothing)
{
    // The driver is opened directly on the register through a backend; no logical device is
    // involved.
    const auto drv = Open();
    drv->Password = 30;
    drv->TableNumber = 2;
    drv->FieldNumber = 1;
    const QString emu = ToolPath(QStringLiteral("mirvalt-emu"));
    // written keeps the last value sent to each of the 29 rows. Values start above 1000, so 0
    // marks a row never written.
    std::vector<int> written(29, 0);
    int value = 1000;
    // Each round starts "mirvalt-emu set build=N" as a second process. The test then writes cells
    // until that process ends, and the rounds raise Build to 1…4.
    for (int round = 1; round <= 4; ++round) {
        QProcess edit;
        StartProgram(edit, emu, {QStringLiteral("set"), Id, QStringLiteral("build=%1").arg(round)});
        ASSERT_TRUE(edit.waitForStarted());
        // The do-while makes at least one write per round, even if the tool finishes first.
        // waitForFinished(0) only polls and does not block.
        do {
            // For example, value 1000 gives row 1 + 1000 % 29 = 15, and the written value is 1001.
            // The next row is 1 + 1001 % 29 = 16, so successive writes move through all 29 rows.
            const int row = 1 + value % 29;
            drv->RowNumber = row;
            drv->ValueOfFieldInteger = ++value;
            ASSERT_EQ(drv->WriteTable(), 0);
            // The value is recorded only after WriteTable has returned 0.
            written[size_t(row - 1)] = value;
        } while (!edit.waitForFinished(0));
        const TProgramRun edited = FinishProgram(edit);
        ASSERT_EQ(edited.Exit, 0) << edited.Out.toStdString();
    }
    // Build 4 shows the last rewrite of the whole state survived. Each recorded cell holding its
    // last value shows no rewrite dropped a journal write.
    const TVirtualState s = State();
    EXPECT_EQ(s.Build, 4);
    for (int row = 1; row <= 29; ++row) {
        if (written[size_t(row - 1)] != 0) {
            EXPECT_EQ(s.Table(2)->Fields[0].Ints[size_t(row - 1)], written[size_t(row - 1)]) << "row " << row;
        }
    }
}

TEST_F(ToolsTest, EmuCreatesEditsAndRemovesRegisters)
{
    // create makes register emu1 and also logical device 0 with the given name and COM port, bound
    // to emu1.
    const TProgramRun create
        = RunTool(QStringLiteral("mirvalt-emu"),
                  {QStringLiteral("create"), QStringLiteral("emu1"), QStringLiteral("--model"), QStringLiteral("0321"),
                   QStringLiteral("--firmware"), QStringLiteral("B.4"), QStringLiteral("--ld-name"),
                   QStringLiteral("Касса в зале"), QStringLiteral("--com"), QStringLiteral("5")});
    ASSERT_EQ(create.Exit, 0) << create.Err.toStdString();
    const TJson created = Json(create);
    EXPECT_EQ(created["model"], "0321");
    EXPECT_EQ(created["firmware"], "B.4");
    EXPECT_EQ(created["logicalDevices"], TJson::array({0}));
    const std::optional<TLogicalDevice> ld = ReadLogicalDevice(0);
    ASSERT_TRUE(ld);
    EXPECT_EQ(ld->Name, QStringLiteral("Касса в зале"));
    EXPECT_EQ(ld->ComNumber, 5);
    EXPECT_EQ(ld->VirtualDevice, QStringLiteral("emu1"));
    // Creating an id that already exists fails.
    EXPECT_NE(RunTool(QStringLiteral("mirvalt-emu"), {QStringLiteral("create"), QStringLiteral("emu1")}).Exit, 0);

    // Each argument is one key=value assignment. The cell key's numbers are read back by
    // CellText(7, 2, 1).
    const TProgramRun set = RunTool(QStringLiteral("mirvalt-emu"),
                                    {QStringLiteral("set"), QStringLiteral("emu1"), QStringLiteral("mode=2"),
                                     QStringLiteral("param.72=21"), QStringLiteral("cell.7.2.1=ХЛЕБ"),
                                     QStringLiteral("profile.notInitialisedCode=120")});
    ASSERT_EQ(set.Exit, 0) << set.Err.toStdString();
    EXPECT_EQ(Json(set)["modeDescription"], "Открытая смена, 24 часа не кончились");
    // One unacceptable assignment refuses the whole command, so build=7 is not applied either.
    const TProgramRun refused = RunTool(
        QStringLiteral("mirvalt-emu"),
        {QStringLiteral("set"), QStringLiteral("emu1"), QStringLiteral("build=7"), QStringLiteral("cell.1.1.8=99")});
    EXPECT_NE(refused.Exit, 0);
    EXPECT_FALSE(refused.Err.isEmpty());

    // These options produce one entry, checked below as method ResetSettings, code 147, count 2,
    // with the after-flash flag set.
    const TProgramRun fault = RunTool(QStringLiteral("mirvalt-emu"),
                                      {QStringLiteral("fault"), QStringLiteral("emu1"), QStringLiteral("--reset147"),
                                       QStringLiteral("2"), QStringLiteral("--after-flash")});
    ASSERT_EQ(fault.Exit, 0) << fault.Err.toStdString();
    EXPECT_EQ(Json(fault)["calls"].size(), 1u);
    // The --method name is checked against the driver's methods, and the message quotes the name
    // as typed.
    const TProgramRun misspelt = RunTool(QStringLiteral("mirvalt-emu"),
                                         {QStringLiteral("fault"), QStringLiteral("emu1"), QStringLiteral("--method"),
                                          QStringLiteral("WriteTabel"), QStringLiteral("--code"), QStringLiteral("5")});
    EXPECT_NE(misspelt.Exit, 0);
    EXPECT_TRUE(misspelt.Err.contains(QStringLiteral("\"WriteTabel\" is not a driver method")))
        << misspelt.Err.toStdString();

    const TVirtualState s = State(QStringLiteral("emu1"));
    EXPECT_EQ(s.Mode, 2);
    EXPECT_EQ(s.Build, 22414); // the refused set changed nothing
    EXPECT_EQ(s.Params.at(72), QVariant(21));
    EXPECT_EQ(s.CellText(7, 2, 1), QStringLiteral("ХЛЕБ"));
    EXPECT_EQ(s.Profile.NotInitialisedCode, 120);
    ASSERT_EQ(s.Faults.size(), 1u);
    EXPECT_EQ(s.Faults[0].Method, QStringLiteral("ResetSettings"));
    EXPECT_EQ(s.Faults[0].Code, 147);
    EXPECT_EQ(s.Faults[0].Count, 2);
    EXPECT_TRUE(s.Faults[0].AfterFlash);

    // list reports the logical devices and the register each one is bound to.
    const TJson list = Json(RunTool(QStringLiteral("mirvalt-emu"), {QStringLiteral("list")}));
    EXPECT_EQ(list["logicalDevices"].size(), 1u);
    EXPECT_EQ(list["logicalDevices"][0]["virtualDevice"], "emu1");

    // remove deletes the register file and the one logical device bound to it, reporting that
    // count as 1.
    const TProgramRun remove
        = RunTool(QStringLiteral("mirvalt-emu"), {QStringLiteral("remove"), QStringLiteral("emu1")});
    ASSERT_EQ(remove.Exit, 0) << remove.Err.toStdString();
    EXPECT_EQ(Json(remove)["logicalDevicesRemoved"], 1);
    EXPECT_FALSE(QFile::exists(VirtualStatePath(QStringLiteral("emu1"))));
    EXPECT_TRUE(ReadLogicalDevices().isEmpty());
}

TEST_F(ToolsTest, EmuWritesImagesTheDeviceAccepts)
{
    // Writes a bootloader image with version 140, reads it back with ReadImageFile and checks the
    // version.
    const QString path = NewTempDir(QStringLiteral("emuimg")) + QStringLiteral("/boot.bin");
    const TProgramRun run
        = RunTool(QStringLiteral("mirvalt-emu"),
                  {QStringLiteral("image"), path, QStringLiteral("--bootloader"), QStringLiteral("140")});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(Json(run)["kind"], "bootloader");
    const auto image = ReadImageFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Bootloader, 140);
    EXPECT_NE(RunTool(QStringLiteral("mirvalt-emu"),
                      {QStringLiteral("image"), path, QStringLiteral("--firmware"), QStringLiteral("C.9")})
                  .Exit,
              0); // a firmware image needs its build and date
}

// "mirvalt-emu time" sets the driver's virtual time, which decides the clock a run on the virtual
// driver goes by; the backends the driver makes go by that clock too.
TEST_F(ToolsTest, EmuSetsTheVirtualTimeThatChoosesTheRunsClock)
{
    // The destructor switches virtual time off when the test ends, even after an ASSERT has
    // returned early, so later tests run on real time.
    struct TTimeGuard
    {
        ~TTimeGuard() { WriteVirtualTime(false); }
    } off;
    const auto time = [](const QStringList &args) {
        return RunTool(QStringLiteral("mirvalt-emu"), args);
    };
    // By default virtual time is off, and both time and list report it.
    EXPECT_EQ(Json(time({QStringLiteral("time")}))["virtualTime"], false);
    EXPECT_EQ(Json(time({QStringLiteral("list")}))["virtualTime"], false);
    {
        // With virtual time off, the driver uses the very clock it was given, which is why the
        // addresses are equal.
        TVirtualDriver real(FakeClock());
        EXPECT_FALSE(real.VirtualTime());
        EXPECT_EQ(&real.Clock(), &FakeClock());
    }

    const TProgramRun on = time({QStringLiteral("time"), QStringLiteral("virtual")});
    ASSERT_EQ(on.Exit, 0) << on.Err.toStdString();
    EXPECT_EQ(Json(on)["virtualTime"], true);
    EXPECT_TRUE(ReadVirtualTime());
    EXPECT_EQ(Json(time({QStringLiteral("list")}))["virtualTime"], true);
    // Both an unknown mode and an extra argument are refused with a message.
    for (const QStringList &wrong :
         {QStringList {QStringLiteral("time"), QStringLiteral("fast")},
          QStringList {QStringLiteral("time"), QStringLiteral("real"), QStringLiteral("x")}}) {
        const TProgramRun refused = time(wrong);
        EXPECT_NE(refused.Exit, 0) << wrong.join(u' ').toStdString();
        EXPECT_FALSE(refused.Err.isEmpty());
    }
    EXPECT_TRUE(ReadVirtualTime()); // a refused command changed nothing

    // With virtual time on, the driver has its own clock that starts at FakeClock's tick count.
    // Sleeping an hour on it advances its ticks by 3,600,000 without any sleep on FakeClock.
    TVirtualDriver driver(FakeClock());
    ASSERT_TRUE(driver.VirtualTime());
    ASSERT_NE(&driver.Clock(), &FakeClock());
    const quint64 ticks = FakeClock().TickCount();
    driver.Clock().Sleep(3600 * 1000);
    EXPECT_EQ(FakeClock().Sleeps, 0);
    EXPECT_EQ(driver.Clock().TickCount(), ticks + 3600 * 1000);
    // A transfer's restart is stamped with the run's time, an hour on from the system's.
    ASSERT_EQ(WriteLogicalDevice(0, {QStringLiteral("Касса"), 0, 3, 6, 0, {}, {}, 0, Id}), 0);
    // driver.Factory() makes the backend, so the backend goes by the driver's clock as well.
    TMirvalt drv(driver.Factory()());
    drv.UpdateFirmwareMethod = 1;
    drv.FileName = FirmwareImagePath(QStringLiteral("C.7"), 23000);
    ASSERT_EQ(drv.UpdateFirmware(), 0);
    // Polls while UpdateFirmwareStatus returns 1. The 100-poll limit stops the test if the
    // transfer never finishes.
    for (int polls = 0; drv.UpdateFirmwareStatus() == 1; ++polls)
        ASSERT_LT(polls, 100);
    EXPECT_EQ(State().CellText(20, 1, 10),
              FakeClock().Now().addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    // Switching back to real time is reported in the output and read back as off.
    const TProgramRun back = time({QStringLiteral("time"), QStringLiteral("real")});
    ASSERT_EQ(back.Exit, 0) << back.Err.toStdString();
    EXPECT_EQ(Json(back)["virtualTime"], false);
    EXPECT_FALSE(ReadVirtualTime());
}

} // namespace
} // namespace tessaro::test
