// A register that an update left in DFU mode: found through the DFU tool's list, named by the
// history, and finished from the same package through the same pass, or left alone.
#include "app/recovery.h"
#include "device/virtual/virtualstate.h"
#include "recordedworkflow.h"
#include "servedpackage.h"
#include "tables/devicelock.h"
#include "tables/tablesutils.h"
#include "testfiles.h"
#include "util/fileio.h"

#include <QFileInfo>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// Characters seven to ten of this serial are "0149", a model code the model check accepts.
const QString Serial = QStringLiteral("0001110149000123");
const QString PackageUrl = QStringLiteral("http://updates.example/fw/pkg.zip");
// The digest history records carry by default; LoadPackage loads the package under the same
// digest, so recovery takes it as the update's own.
const QString PackageSha = QString(64, u'c');

// minute orders the records in time, and sha defaults to the loaded package's digest so a record
// can name that package.
THistoryRecord Record(const QString &serial, int minute, THistoryFlash flash, const QString &sha = PackageSha)
{
    THistoryRecord r;
    r.Time = QDateTime(QDate(2026, 12, 13), QTime(10, minute));
    r.Serial = serial;
    r.PackageUrl = PackageUrl;
    r.PackageSha256 = sha;
    r.Flash = std::move(flash);
    return r;
}

// FailedBoot and VerifiedBoot differ only in their last flag, which the lookup cases treat as the
// flash having verified; FailedXModem clears the flag the lookup reads as a DFU flash.
const THistoryFlash FailedBoot {0, 1, QStringLiteral("boot.bin"), true, false};
const THistoryFlash VerifiedBoot {0, 1, QStringLiteral("boot.bin"), true, true};
const THistoryFlash FailedXModem {1, 2, QStringLiteral("fw.bin"), false, false};
const THistoryFlash NoFlash {};

} // namespace

// Only "Found DFU" lines name a device: Runtime lines are skipped, the two alternate settings of
// one device give one serial, and a line without a serial gives an empty entry.
TEST(RecoveryLookup, TheDfuListNamesDevicesInDfuModeOnly)
{
    struct Case
    {
        const char *What;
        QString Output;
        QStringList Serials;
    };
    const Case cases[] = {
        {"nothing connected", QStringLiteral("dfu-util 0.11\n\nNo DFU capable USB device available\n"), {}},
        {"a device in its run-time mode",
         QStringLiteral("Found Runtime: [1fc9:000c] ver=0100, devnum=3, cfg=1, intf=0, alt=0, name=\"UNKNOWN\", "
                        "serial=\"0001110149000123\"\n"),
         {}},
        {"one device with two alternate settings",
         QStringLiteral("Found DFU: [1fc9:000c] ver=0100, devnum=3, cfg=1, intf=0, alt=0, name=\"@Flash\", "
                        "serial=\"A1\"\r\nFound DFU: [1fc9:000c] ver=0100, devnum=3, cfg=1, intf=0, alt=1, "
                        "name=\"@Option\", serial=\"A1\"\r\n"),
         {QStringLiteral("A1")}},
        {"two devices, one without a serial",
         QStringLiteral("Found DFU: [1fc9:000c] devnum=3, serial=\"A1\"\nFound DFU: [1fc9:000c] devnum=4, alt=0\n"),
         {QStringLiteral("A1"), QString()}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ListedDfuSerials(c.Output), c.Serials) << c.What;
}

TEST(RecoveryLookup, TheUnfinishedFlashIsTheLastDfuFlashThatDidNotVerify)
{
    struct Case
    {
        const char *What;
        std::vector<THistoryRecord> Records;
        int Found; // index of the record found for Serial, -1 for none
    };
    const QString other = QStringLiteral("0001110149000999");
    const Case cases[] = {
        {"a failed DFU flash", {Record(Serial, 1, FailedBoot)}, 0},
        {"later checks that flashed nothing leave it unfinished",
         {Record(Serial, 1, FailedBoot), Record(Serial, 2, NoFlash), Record(other, 3, VerifiedBoot)},
         0},
        {"finished by a later flash", {Record(Serial, 1, FailedBoot), Record(Serial, 2, VerifiedBoot)}, -1},
        {"failed again after a finished one", {Record(Serial, 1, VerifiedBoot), Record(Serial, 2, FailedBoot)}, 1},
        {"an XModem transfer never enters DFU mode", {Record(Serial, 1, FailedXModem)}, -1},
        {"a record without the package's digest cannot name it", {Record(Serial, 1, FailedBoot, QString())}, -1},
        {"another register's failure", {Record(other, 1, FailedBoot)}, -1},
    };
    for (const Case &c : cases) {
        // The latest record for Serial decides: a later verified DFU flash clears it, records that
        // flashed nothing or belong to another serial do not.
        const std::optional<THistoryRecord> found = UnfinishedFlash(c.Records, Serial);
        ASSERT_EQ(found.has_value(), c.Found >= 0) << c.What;
        if (found) {
            EXPECT_EQ(*found, c.Records[size_t(c.Found)]) << c.What;
        }
    }

    // Which register: the one asked for, else one the DFU tool named, else the latest left unfinished.
    const std::vector<THistoryRecord> two = {Record(Serial, 1, FailedBoot), Record(other, 2, FailedBoot)};
    // A serial asked for wins even though the history holds nothing for "X".
    EXPECT_EQ(RegisterToRecover(two, QStringLiteral("X"), {Serial}), QStringLiteral("X"));
    // The first listed entry has no serial and is skipped, so the next listed serial is taken.
    EXPECT_EQ(RegisterToRecover(two, {}, {QString(), Serial}), Serial);
    // A listed serial unknown to the history falls back to the latest unfinished record, other's
    // at minute 2.
    EXPECT_EQ(RegisterToRecover(two, {}, {QStringLiteral("unknown")}), other);
    // No register is named when the history holds no unfinished flash.
    EXPECT_EQ(RegisterToRecover({Record(Serial, 1, VerifiedBoot)}, {}, {Serial}), QString());
}

namespace {

class RecoveryTest : public RecordedWorkflowTest
{
public:
    void SetUp() override
    {
        RecordedWorkflowTest::SetUp();
        // The flash resets this field, so a 1 afterwards shows the backup was restored.
        State.Table(1)->Fields[2].Ints[0] = 1; // a shop setting that the flash resets
    }

    // The standard package as a start-up that downloaded it leaves it.
    void LoadPackage(TMainWorkflow &workflow)
    {
        workflow.UsePackage(Package, {BootloaderRule(105, 106), FirmwareRule("C.1", 106, "C.2", 22500)}, PackageSha);
        // Records the package as start-up does, with its URL and digest, for the history records
        // the check writes.
        Recording->Events().PackageLoaded(PackageUrl, PackageSha);
    }

    // What a bootloader flash whose download failed leaves: the register in DFU mode, its backup
    // pending and the history's record of it.
    void LeftInDfuMode()
    {
        SaveDevice();
        StandardPackage();
        // The backup is taken from the register in its normal mode, before the DFU state below is
        // set.
        ASSERT_TRUE(TTableOperations(Ctx).Save());
        MarkBackupPending(PrepareTablesFile(Serial));
        ChangeDevice([](virt::TVirtualState &s) {
            s.Dfu = true;
            s.Bootloader = 0; // half written
        });
        THistoryRecord record = Record(Serial, 1, FailedBoot);
        // This record names Serial with a failed DFU flash and the package digest, so
        // UnfinishedFlash finds it.
        ASSERT_TRUE(AppendHistory(HistoryPath, record, nullptr));
    }

    // Held by the busy case through RecoverDevice and released right after it.
    std::unique_ptr<TDeviceLock> HeldLock;

    bool Said(const QString &text) const { return Ui().Messages.join(u'\n').contains(text); }
    QString AllSaid() const { return Ui().Messages.join(QStringLiteral(" / ")); }
};

// The first DfuDownload call fails once, leaving the register in DFU mode after the bootloader
// flash.
virt::TFaultEntry FailedDownload()
{
    virt::TFaultEntry fault;
    fault.Method = QStringLiteral("DfuDownload");
    fault.Count = 1;
    fault.Action = QStringLiteral("fail");
    return fault;
}

} // namespace

TEST_F(RecoveryTest, AFailedDownloadIsNamedAtTheNextCheckAndFinishedThere)
{
    // Queued before SaveDevice so the saved device carries the fault into the check.
    State.Faults.push_back(FailedDownload());
    SaveDevice();
    StandardPackage();
    LoadPackage(*Workflow);
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    // The pass waited for the restart as always, and then said what became of the register.
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: show Перезагрузка 1..450 at 1")));
    EXPECT_TRUE(Said(QStringLiteral("Прошивка не была записана в ККТ ") + Serial)) << AllSaid().toStdString();
    EXPECT_TRUE(Said(QStringLiteral("tessaro-cli recover --serial ") + Serial));
    EXPECT_TRUE(Said(QStringLiteral("«Проверить соединение с ККТ»")));
    EXPECT_FALSE(Said(QStringLiteral("с тем же заводским номером")));
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    ASSERT_TRUE(Device().Dfu);
    EXPECT_FALSE(PendingBackupFor(Serial).isEmpty());
    const std::vector<THistoryRecord> failed = ReadHistory(HistoryPath).Records;
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Flash, FailedBoot);
    EXPECT_EQ(failed[0].PackageSha256, PackageSha);

    // The next run: the check finds it in DFU mode, finishes the bootloader with the user's yes,
    // and goes on to the firmware as any check does.
    NewWorkflow();
    LoadPackage(*Workflow);
    Ui().Reset();
    Ui().YesNoAnswers = {true};
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    ASSERT_FALSE(Ui().Messages.isEmpty());
    // The check first reports the DFU mode as an error before it offers to finish.
    EXPECT_EQ(Ui().Messages.first(), QStringLiteral("error: ") + DfuModeText);
    // The register in DFU mode is handled as such, not reported as a failed connection.
    EXPECT_FALSE(Said(QStringLiteral("Не удалось соединиться с ККТ")));
    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: Установлена последняя версия ПО."))
        << AllSaid().toStdString();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.Bootloader, 106);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(device.Table(1)->Fields[2].Ints[0], 1); // the backup taken before the failed flash, restored
    EXPECT_TRUE(PendingBackupFor(Serial).isEmpty());
    const std::vector<THistoryRecord> records = ReadHistory(HistoryPath).Records;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Outcome, QStringLiteral("latest"));
    // The record written by this check closes the unfinished flash, so no lookup finds it again.
    EXPECT_FALSE(UnfinishedFlash(records, Serial).has_value());
}

// Every way a recovery stops before the flash: nothing is written and the register stays in DFU mode.
TEST_F(RecoveryTest, NothingIsFlashedWithoutTheUsersYesAndTheUpdatesOwnPackage)
{
    const QString wrongFile = NewTempDir(QStringLiteral("other")) + QStringLiteral("/other.zip");
    // Starts with the zip file signature, so it opens as an archive but is not the package the
    // update used.
    WriteFile(wrongFile, QByteArray("PK\x03\x04", 4) + "not the package");
    struct Case
    {
        const char *What;
        std::function<void(RecoveryTest &)> Arrange;
        TRecovery Result;
        QString Says;
    };
    const Case cases[] = {
        {"the user says no", [](RecoveryTest &t) { t.LoadPackage(*t.Workflow); }, TRecovery::Declined,
         QStringLiteral("ПО не было обновлено.")},
        {"no package kept and none chosen", [](RecoveryTest &) { Ui().OpenFileAnswers = {QString()}; },
         TRecovery::NoPackage, QStringLiteral("Пакет прошивки не выбран. ККТ остаётся в режиме DFU.")},
        {"another package chosen", [&](RecoveryTest &) { Ui().OpenFileAnswers = {wrongFile}; }, TRecovery::NoPackage,
         QStringLiteral("не тот пакет прошивки, с которым шло обновление")},
        {"a package whose rules differ",
         [](RecoveryTest &t) {
             t.Workflow->UsePackage(t.Package, {FirmwareRule("C.1", 106, "C.2", 22500)}, PackageSha);
         },
         TRecovery::NoPackage, QStringLiteral("В пакете прошивки нет правила 1 для файла boot.bin")},
        {"nothing unfinished in the history", [](RecoveryTest &t) { QFile::remove(t.HistoryPath); },
         TRecovery::NoRecord, QStringLiteral("В журнале обновлений нет незавершённой прошивки ККТ")},
        {"another run holds the register", [](RecoveryTest &t) { t.HeldLock = TDeviceLock::TryAcquire(Serial); },
         TRecovery::Busy, Serial},
    };
    // Each case starts from a register left in DFU mode and a fresh workflow; the yes is given in
    // every case but the decline, so only the cause under test stops the flash.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Ui().Reset();
        LeftInDfuMode();
        NewWorkflow();
        Ui().YesNoAnswers = {c.Result != TRecovery::Declined};
        c.Arrange(*this);
        // Read before the call, so the check below shows this call wrote nothing whatever earlier
        // cases counted.
        const int flashes = Device().FlashCount;

        EXPECT_EQ(Workflow->RecoverDevice(), c.Result);

        // Released before the checks, so a failing assertion cannot leave the lock held for the
        // next case.
        HeldLock.reset();
        EXPECT_TRUE(Said(c.Says)) << AllSaid().toStdString();
        EXPECT_EQ(Ui().Messages.value(0), QStringLiteral("error: ") + DfuModeText);
        EXPECT_TRUE(Device().Dfu);
        EXPECT_EQ(Device().FlashCount, flashes);
        EXPECT_FALSE(PendingBackupFor(Serial).isEmpty());
        // LeftInDfuMode appends one record, so removing the history keeps each case to its own.
        QFile::remove(HistoryPath);
    }
}

TEST_F(RecoveryTest, APackageNotKeptIsTakenFromTheFileTheUserPicks)
{
    TServedPackage served;
    served.Init();
    WriteImage(QStringLiteral("boot.bin"), BootImage(106));
    ASSERT_TRUE(QFile::copy(Package + QStringLiteral("boot.bin"), served.Source + QStringLiteral("boot.bin")));
    // A single rule, bootloader 105 to 106 with savesetting, matching the FailedBoot record's
    // file.
    served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true}]})");
    served.Pack();
    LeftInDfuMode();
    QFile::remove(HistoryPath);
    // The record's digest is that of the zip the user will pick, so the picked file is accepted as
    // the update's package.
    ASSERT_TRUE(AppendHistory(HistoryPath, Record(Serial, 1, FailedBoot, FileSha256(served.PackagePath())), nullptr));

    NewWorkflow();
    Ui().YesNoAnswers = {true};
    Ui().OpenFileAnswers = {served.PackagePath()};
    EXPECT_EQ(Workflow->RecoverDevice(Serial), TRecovery::Finished) << AllSaid().toStdString();

    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: Обновление ККТ %1 завершено.").arg(Serial));
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Bootloader, 106);
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.Table(1)->Fields[2].Ints[0], 1);
    EXPECT_TRUE(PendingBackupFor(Serial).isEmpty());
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);
    // The folder the picked package was unpacked into; FormClose removes it, as the last check
    // shows.
    const QString folder = Workflow->PackageFolder();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("boot.bin")));
    Workflow->FormClose();
    EXPECT_FALSE(QFileInfo::exists(folder));
}
