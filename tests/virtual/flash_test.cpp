// Flashing the virtual register: DFU mode, the driver's own transfer (XModem) polled by status,
// what a device is like after a flash, the settings reset and setting its clock.
#include "virtualdevice.h"

#include "device/virtual/firmwareimage.h"
#include "device/virtual/virtualcodes.h"
#include "device/virtual/virtualregister.h"
#include "fakeclock.h"
#include "testenv.h"

#include <QFile>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// The defaults "C.2" and 22500 are what the tests expect to see after a flash; the default device
// reports "C.1" before one.
TFirmwareImage FirmwareImage(const QString &text = QStringLiteral("C.2"), int build = 22500)
{
    TFirmwareImage image;
    image.Firmware = text;
    image.Build = build;
    image.Date = QDate(2025, 10, 1);
    return image;
}

// Each call uses a new temporary directory, so several images written in one test never overwrite
// each other; a failed open is recorded as a test failure, but the path is still returned.
QString WriteImage(const QByteArray &content)
{
    const QString path = NewTempDir(QStringLiteral("img")) + QStringLiteral("/image.bin");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

class FlashTest : public VirtualDeviceTest
{
protected:
    // Leaves the coordinates set on the driver, so a following WriteTable or ReadTable targets the
    // same cell; a test further down relies on this to write cell 1/1/8.
    int ReadCell(TMirvalt &drv, int table, int row, int field)
    {
        drv.TableNumber = table;
        drv.RowNumber = row;
        drv.FieldNumber = field;
        EXPECT_EQ(drv.ReadTable(), 0);
        return drv.ValueOfFieldInteger;
    }
};

TEST_F(FlashTest, DeviceInDfuModeStopsAnsweringUntilFlashed)
{
    const auto drv = Open();
    // After SetDFUMode the device's methods get NoAnswer and the state's Dfu flag is set, until a
    // flash brings the device back.
    ASSERT_EQ(drv->SetDFUMode(), 0);
    EXPECT_EQ(drv->GetECRStatus(), VirtualCode::NoAnswer);
    EXPECT_EQ(drv->ReadSerialNumber(), VirtualCode::NoAnswer);
    EXPECT_TRUE(State().Dfu);

    // Flashing through Edit ends DFU mode here; the status then reports the image's version and
    // build.
    Edit([](TVirtualState &s) { ApplyFlash(s, FirmwareImage(), FakeClock().Now()); });
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("C.2"));
    EXPECT_EQ(drv->ECRBuild, 22500);
}

TEST_F(FlashTest, DfuModeNeedsAClosedShift)
{
    // The state is put in mode 2; DFU mode is refused there with WrongMode, while the status still
    // answers and describes the mode.
    Edit([](TVirtualState &s) { s.Mode = 2; });
    const auto drv = Open();
    EXPECT_EQ(drv->SetDFUMode(), VirtualCode::WrongMode);
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRModeDescription, QStringLiteral("Открытая смена, 24 часа не кончились"));
}

TEST_F(FlashTest, XModemTransferRunsForSomePollsThenApplies)
{
    // With four polls the transfer takes four status calls: the first three return 1 with 25%, 50%
    // and 75%, and the fourth applies the image and ends the loop.
    Edit([](TVirtualState &s) { s.Profile.XModemPolls = 4; });
    const QString path = WriteImage(MakeImage(FirmwareImage(QStringLiteral("C.7"), 23000)));
    const auto drv = Open();
    EXPECT_EQ(drv->UpdateFirmwareStatus(), 0); // nothing running yet
    drv->UpdateFirmwareMethod = 1;
    drv->FileName = path;
    ASSERT_EQ(drv->UpdateFirmware(), 0);
    // A second start while a transfer runs is refused with WrongMode.
    EXPECT_EQ(drv->UpdateFirmware(), VirtualCode::WrongMode); // one transfer at a time

    QStringList messages;
    int polls = 0;
    while (drv->UpdateFirmwareStatus() == 1) {
        messages << drv->UpdateFirmwareStatusMessage();
        // Bounds the loop, so a transfer that never ends fails the test instead of hanging it.
        ASSERT_LT(++polls, 10);
        // Until the last poll the device still runs the old firmware.
        ASSERT_EQ(drv->GetECRStatus(), 0);
        EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("C.1"));
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(messages,
              (QStringList {QStringLiteral("Загрузка прошивки: 25%"), QStringLiteral("Загрузка прошивки: 50%"),
                            QStringLiteral("Загрузка прошивки: 75%")}));
    EXPECT_TRUE(drv->UpdateFirmwareStatusMessage().startsWith(QStringLiteral("Прошивка загружена")));
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("C.7"));
    EXPECT_EQ(drv->ECRBuild, 23000);
    // Once the transfer has finished nothing is running, so the status is 0 again, as it was
    // before the start.
    EXPECT_EQ(drv->UpdateFirmwareStatus(), 0);
}

TEST_F(FlashTest, XModemRefusalsLeaveNothingRunning)
{
    QByteArray damaged = MakeImage(FirmwareImage());
    // Flipping the lowest bit of the last byte damages the payload while the header still parses.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 1);
    TFirmwareImage otherModel = FirmwareImage();
    // A model that differs from the device's makes a well-formed image that the device still
    // refuses.
    otherModel.Model = QStringLiteral("9999");
    struct Case
    {
        const char *What;
        int Method;
        QString File;
        int Code;
    } cases[] = {
        {"method other than XModem", 2, WriteImage(MakeImage(FirmwareImage())), VirtualCode::NotSupported},
        {"missing file", 1, SandboxDir() + QStringLiteral("/none.bin"), VirtualCode::FileNotFound},
        {"damaged image", 1, WriteImage(damaged), VirtualCode::BadImage},
        {"not an image", 1, WriteImage("MZ\x90\x00 plain binary\n"), VirtualCode::BadImage},
        {"image of another model", 1, WriteImage(MakeImage(otherModel)), VirtualCode::BadImage},
    };
    const auto drv = Open();
    // One driver serves every case, so each refusal must leave no transfer running; otherwise the
    // next case would meet WrongMode instead of its own code.
    for (const Case &c : cases) {
        drv->UpdateFirmwareMethod = c.Method;
        drv->FileName = c.File;
        EXPECT_EQ(drv->UpdateFirmware(), c.Code) << c.What;
        EXPECT_NE(drv->UpdateFirmwareStatus(), 1) << c.What;
    }
}

TEST_F(FlashTest, XModemTransferCanFailMidway)
{
    Edit([](TVirtualState &s) {
        s.Profile.XModemPolls = 5;
        // The entry on UpdateFirmwareStatus carries code 0, and its Description ends up in the
        // failure message; the first poll reports state 2, and the old firmware stays.
        AddFault(s, QStringLiteral("UpdateFirmwareStatus"), 0, 1, false);
        s.Faults.back().Description = QStringLiteral("обрыв связи");
    });
    const auto drv = Open();
    drv->UpdateFirmwareMethod = 1;
    drv->FileName = WriteImage(MakeImage(FirmwareImage()));
    ASSERT_EQ(drv->UpdateFirmware(), 0);
    EXPECT_EQ(drv->UpdateFirmwareStatus(), 2);
    EXPECT_EQ(drv->UpdateFirmwareStatusMessage(), QStringLiteral("Ошибка загрузки прошивки: обрыв связи"));
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("C.1"));
}

TEST_F(FlashTest, BootloaderImageChangesOnlyTheLoader)
{
    TFirmwareImage loader;
    loader.Kind = TFirmwareImage::TKind::Bootloader;
    loader.Bootloader = 131;
    // A bootloader image is applied before the driver is opened; only LoaderVersion changes, and
    // the firmware text stays "C.1".
    Edit([&](TVirtualState &s) { ApplyFlash(s, loader, FakeClock().Now()); });
    const auto drv = Open();
    ASSERT_EQ(drv->ReadLoaderVersion(), 0);
    EXPECT_EQ(drv->LoaderVersion, QStringLiteral("131"));
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("C.1"));
}

TEST_F(FlashTest, FlashMovesTheRestartCellsOfTable20)
{
    // The fake clock's time fixes what the flash writes into the text cell 20/1/10.
    FakeClock().Current = QDateTime(QDate(2026, 12, 13), QTime(11, 22, 33));
    const auto drv = Open();
    const int starts = ReadCell(*drv, 20, 1, 9);
    Edit([](TVirtualState &s) { ApplyFlash(s, FirmwareImage(), FakeClock().Now()); });
    // The flash adds exactly one to cell 20/1/9, whatever it held before.
    EXPECT_EQ(ReadCell(*drv, 20, 1, 9), starts + 1);
    ReadCell(*drv, 20, 1, 10);
    EXPECT_EQ(drv->ValueOfFieldString, QStringLiteral("2026-12-13 11:22:33"));
}

// A device whose profile resets its settings on a flash and asks to be initialised: what the
// update workflow does after the restart (reset, date, time, serial) brings it back.
TEST_F(FlashTest, DeviceAskingForInitialisationComesBackAfterResetAndClock)
{
    // For each of these codes, ReadSerialNumber returns exactly that code right after the flash,
    // until the device is brought back.
    for (const int notInitialised : {116, 120, 121}) {
        const QString id = NewDevice();
        Edit(
            [&](TVirtualState &s) {
                s.Profile.ResetOnFlash = true;
                s.Profile.NotInitialisedCode = notInitialised;
            },
            id);
        const auto drv = Open(id);
        // ReadCell leaves the driver on cell 1/1/8, so the WriteTable below sets that cell to one
        // above its factory value, which the reset on flash must undo.
        const int defaultLines = ReadCell(*drv, 1, 1, 8);
        drv->Password = 30;
        drv->ValueOfFieldInteger = defaultLines + 1;
        ASSERT_EQ(drv->WriteTable(), 0);
        ASSERT_EQ(drv->ReadSerialNumber(), 0);
        const QString serial = drv->SerialNumber;

        Edit([](TVirtualState &s) { ApplyFlash(s, FirmwareImage(), FakeClock().Now()); }, id);
        EXPECT_EQ(drv->ReadSerialNumber(), notInitialised);
        EXPECT_EQ(ReadCell(*drv, 1, 1, 8), defaultLines) << "settings back to factory values";

        // The steps follow the update workflow in order: reset, set date, confirm date, set time,
        // then read the serial.
        ASSERT_EQ(drv->ResetSettings(), 0);
        const TDateTime today = DateFromQDate(QDate(2026, 12, 13));
        drv->Date = today;
        ASSERT_EQ(drv->SetDate(), 0);
        ASSERT_EQ(drv->GetECRStatus(), 0);
        // SetDate alone only leaves the date pending; mode 6 lasts until ConfirmDate repeats the
        // same day, after which the mode is 4.
        EXPECT_EQ(drv->ECRMode, 6); // waiting for the date to be confirmed
        drv->Date = today;
        ASSERT_EQ(drv->ConfirmDate(), 0);
        // The zero day of TDateTime carries only a time of day, so SetTime sets 10:15 while the
        // confirmed date stays 2026-12-13.
        drv->Time = DateTimeFromQDateTime(QDateTime(QDate(1899, 12, 30), QTime(10, 15, 0)));
        ASSERT_EQ(drv->SetTime(), 0);
        ASSERT_EQ(drv->ReadSerialNumber(), 0);
        // After the device is initialised again, the serial equals the one read before the flash.
        EXPECT_EQ(drv->SerialNumber, serial);
        ASSERT_EQ(drv->GetECRStatus(), 0);
        EXPECT_EQ(drv->ECRMode, 4);
        const TVirtualState s = State(id);
        EXPECT_EQ(s.DeviceDate, QDate(2026, 12, 13));
        EXPECT_EQ(s.DeviceTime, QTime(10, 15, 0));
    }
}

TEST_F(FlashTest, DateMustBeConfirmedWithTheSameDay)
{
    const auto drv = Open();
    drv->Date = DateFromQDate(QDate(2026, 12, 13));
    // ConfirmDate needs a pending date and then the same day again: without one it gives
    // WrongMode, with a different day BadParameter, and the device date keeps its earlier value
    // until confirmed.
    EXPECT_EQ(drv->ConfirmDate(), VirtualCode::WrongMode); // nothing set yet
    ASSERT_EQ(drv->SetDate(), 0);
    drv->Date = DateFromQDate(QDate(2026, 12, 14));
    EXPECT_EQ(drv->ConfirmDate(), VirtualCode::BadParameter);
    EXPECT_EQ(State().DeviceDate, QDate(2026, 12, 1)); // unchanged until confirmed
}

TEST_F(FlashTest, ResetKeepsRegistrationData)
{
    const auto drv = Open();
    drv->Password = 30;
    drv->TableNumber = 18;
    drv->RowNumber = 1;
    drv->FieldNumber = 7;
    drv->ValueOfFieldString = QStringLiteral("ИП Иванов");
    // ResetSettings keeps this text in cell 18/1/7; ReadTable reads the same cell because the
    // coordinates were not changed.
    ASSERT_EQ(drv->WriteTable(), 0);
    ASSERT_EQ(drv->ResetSettings(), 0);
    ASSERT_EQ(drv->ReadTable(), 0);
    EXPECT_EQ(drv->ValueOfFieldString, QStringLiteral("ИП Иванов"));
}

} // namespace
} // namespace tessaro::test
