// Every device check leaves one record in the update history, whatever way it ended, and what it
// records is what happened to its register alone.
#include "app/pendingbackup.h"
#include "device/virtual/virtualcodes.h"
#include "recordedworkflow.h"
#include "tables/devicelock.h"
#include "tables/tablesutils.h"

using namespace tessaro;
using namespace tessaro::test;

namespace {

using WorkflowHistoryTest = RecordedWorkflowTest;

virt::TFaultEntry Fault(const QString &method, int code)
{
    virt::TFaultEntry fault;
    fault.Method = method;
    fault.Code = code;
    return fault;
}

QStringList Steps(const THistoryRecord &record)
{
    QStringList steps;
    for (const THistoryStep &step : record.Steps)
        steps << step.Name + QLatin1Char('=') + step.Result;
    return steps;
}

} // namespace

TEST_F(WorkflowHistoryTest, OneRecordPerCheckWithWhatItFoundDidAndLeft)
{
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick(); // updated
    Ui().UpdatePromptAnswers = {false};
    Workflow->CheckConnectButtonClick(); // nothing left to do: no prompt
    ChangeDevice([](virt::TVirtualState &s) { s.Faults.push_back(Fault(QStringLiteral("GetECRStatus"), -1)); });
    Workflow->CheckConnectButtonClick(); // no answer

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_TRUE(read.Warnings.isEmpty()) << read.Warnings.join(u'\n').toStdString();
    ASSERT_EQ(read.Records.size(), 3u);

    const THistoryRecord &updated = read.Records[0];
    EXPECT_EQ(updated.Serial, QStringLiteral("0001110149000123"));
    EXPECT_EQ(updated.Model, QStringLiteral("0149"));
    EXPECT_EQ(updated.Method, QStringLiteral("dfu"));
    EXPECT_EQ(updated.Before.Bootloader, QStringLiteral("105"));
    EXPECT_EQ(updated.Before.Firmware, QStringLiteral("C.1"));
    EXPECT_EQ(updated.After.Bootloader, QStringLiteral("106"));
    EXPECT_EQ(updated.After.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(updated.After.Build, QStringLiteral("22500"));
    EXPECT_EQ(Steps(updated),
              (QStringList {QStringLiteral("bootloader=ok"), QStringLiteral("backup=ok"), QStringLiteral("restore=ok"),
                            QStringLiteral("firmware=ok"), QStringLiteral("backup=ok"), QStringLiteral("restore=ok")}));
    EXPECT_EQ(updated.Outcome, QStringLiteral("latest"));
    EXPECT_EQ(updated.ExitStatus, 0);
    EXPECT_EQ(updated.Message, QStringLiteral("Установлена последняя версия ПО."));
    EXPECT_TRUE(updated.BackupFile.endsWith(QStringLiteral("0001110149000123/tables.json")))
        << updated.BackupFile.toStdString();
    EXPECT_TRUE(updated.Time.isValid());

    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("latest"));
    EXPECT_TRUE(read.Records[1].Steps.empty());
    EXPECT_EQ(read.Records[1].Before, updated.After);

    const THistoryRecord &silent = read.Records[2];
    EXPECT_EQ(silent.Outcome, QStringLiteral("no-answer"));
    EXPECT_EQ(silent.ExitStatus, 5);
    EXPECT_EQ(silent.Message, QStringLiteral("ПО не было обновлено."));
    EXPECT_TRUE(silent.Serial.isEmpty());
}

TEST_F(WorkflowHistoryTest, DeclinedAndFailedChecksAreRecordedToo)
{
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {false};
    Workflow->CheckConnectButtonClick();
    // The register refuses DFU mode: the bootloader step fails and the register stays as it was.
    ChangeDevice([](virt::TVirtualState &s) { s.Faults.push_back(Fault(QStringLiteral("SetDFUMode"), 1)); });
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[0].Outcome, QStringLiteral("not-updated"));
    EXPECT_EQ(Steps(read.Records[0]), QStringList {QStringLiteral("prompt=declined")});
    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("bootloader-failed"));
    EXPECT_EQ(read.Records[1].ExitStatus, 2);
    EXPECT_TRUE(Steps(read.Records[1]).contains(QStringLiteral("bootloader=failed")));
    EXPECT_EQ(read.Records[1].After.Bootloader, QStringLiteral("105"));
}

// Checks repeated in one window run keep nothing of each other, a backup that does not match is
// flashed over only after a yes that is recorded, and the hidden tables restore takes the locks and
// the pending-backup policy of every other restore.

// A failed flash, then the same window checks a register that does not answer, then one that is
// up to date: each check's outcome and record are its own.
TEST_F(WorkflowHistoryTest, RepeatedChecksInOneWindowKeepNothingOfEachOther)
{
    State.Faults.push_back(Fault(QStringLiteral("SetDFUMode"), 1));
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    ASSERT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    ASSERT_EQ(Workflow->LastFailure(), ostrel::TInstallResult::FailLoaderInstall);

    ChangeDevice([](virt::TVirtualState &s) {
        s.Faults = {Fault(QStringLiteral("GetECRStatus"), virt::VirtualCode::NoAnswer)};
    });
    Ui().Reset();
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::NoAnswer);
    EXPECT_EQ(Workflow->LastFailure(), ostrel::TInstallResult::Successful);
    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: ПО не было обновлено."));

    // The register answers again and already has what the package's rules lead to.
    ChangeDevice([](virt::TVirtualState &s) {
        s.Faults.clear();
        s.Bootloader = 106;
        s.Firmware = QStringLiteral("C.2");
        s.Build = 22500;
    });
    Ui().Reset();
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 3u);
    EXPECT_EQ(read.Records[0].Outcome, QStringLiteral("bootloader-failed"));
    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("no-answer"));
    EXPECT_EQ(read.Records[1].ExitStatus, 5);
    EXPECT_TRUE(read.Records[1].Steps.empty());
    EXPECT_EQ(read.Records[2].Outcome, QStringLiteral("latest"));
    EXPECT_EQ(read.Records[2].ExitStatus, 0);
    // The owner as the register reports it, quotes and all, and its taxpayer number.
    EXPECT_EQ(read.Records[0].Name, QStringLiteral("ООО \"Ромашка\""));
    EXPECT_EQ(read.Records[0].Inn, QStringLiteral("7701234567"));
}

// The bootloader comes back with another version than its rule promised: the firmware step that
// was matched against the register as first read is not flashed.
TEST_F(WorkflowHistoryTest, ABootloaderThatDoesNotVerifyEndsTheCheck)
{
    SaveDevice();
    WriteImage(QStringLiteral("boot.bin"), BootImage(107)); // the rule says 106
    WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
    Workflow->UsePackage(Package, {BootloaderRule(105, 106), FirmwareRule("C.1", 100, "C.2", 22500)});
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.FlashCount, 1);
    EXPECT_EQ(device.Bootloader, 107);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.1"));
    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 1u);
    EXPECT_EQ(
        Steps(read.Records[0]),
        (QStringList {QStringLiteral("bootloader=failed"), QStringLiteral("backup=ok"), QStringLiteral("restore=ok")}));
    EXPECT_EQ(read.Records[0].After.Bootloader, QStringLiteral("107"));
}

// Steps are listed as they happened, each with its start and its end: the flash, then the backup,
// restore and table changes made within it.
TEST_F(WorkflowHistoryTest, StepsAreRecordedInTheOrderTheyStartedWithTheirTimes)
{
    SaveDevice();
    StandardPackage();
    ChangeRules([](TFWRules &rules) {
        TUpdateTable change;
        change.table = 1;
        change.row = 1;
        change.field = 3;
        change._type = 0;
        change.intvalue = 1;
        rules[1].updatetables = {change};
    });
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    ASSERT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 1u);
    const THistoryRecord &record = read.Records[0];
    EXPECT_EQ(Steps(record),
              (QStringList {QStringLiteral("bootloader=ok"), QStringLiteral("backup=ok"), QStringLiteral("restore=ok"),
                            QStringLiteral("firmware=ok"), QStringLiteral("backup=ok"), QStringLiteral("restore=ok"),
                            QStringLiteral("tables=ok")}));
    for (size_t i = 0; i < record.Steps.size(); ++i) {
        const THistoryStep &step = record.Steps[i];
        SCOPED_TRACE(step.Name.toStdString());
        ASSERT_TRUE(step.Start.isValid() && step.Time.isValid());
        EXPECT_LE(step.Start, step.Time);
        if (i > 0) {
            EXPECT_LE(record.Steps[i - 1].Start, step.Start);
        }
    }
    // The flash's step spans the steps made within it.
    EXPECT_GE(record.Steps[0].Time, record.Steps[2].Time);
}

// A refused cell of the rule's table changes fails the firmware step; the register, flashed, is
// read back so that the record says what it runs.
TEST_F(WorkflowHistoryTest, ARefusedTableChangeFailsTheFirmwareStepAndNamesTheCell)
{
    virt::TFaultEntry refusal = Fault(QStringLiteral("WriteTable"), 5);
    refusal.Table = 1;
    refusal.Row = 1;
    refusal.Field = 4;
    refusal.AfterFlash = true;
    refusal.Description = QStringLiteral("Поле защищено");
    State.Bootloader = 106;
    State.Faults.push_back(refusal);
    SaveDevice();
    StandardPackage();
    ChangeRules([](TFWRules &rules) {
        TUpdateTable first, second, third;
        first.table = second.table = third.table = 1;
        first.row = second.row = third.row = 1;
        first.field = 3;
        second.field = 4;
        third.field = 5;
        first.intvalue = second.intvalue = third.intvalue = 1;
        rules[1].savesetting = false;
        rules[1].updatetables = {first, second, third};
    });
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::FirmwareFailed);
    const QString detail = QStringLiteral("таблица 1, строка 1, поле 4: ошибка 5, Поле защищено");
    EXPECT_TRUE(Ui().Messages.contains(QStringLiteral("error: ККТ 0001110149000123 не приняла изменение таблиц по "
                                                      "правилу пакета: ")
                                       + detail))
        << Ui().Messages.join(u'\n').toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Table(1)->Fields[2].Ints[0], 1);
    EXPECT_EQ(device.Table(1)->Fields[4].Ints[0], 0); // the changes stop at the refusal
    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 1u);
    const THistoryRecord &record = read.Records[0];
    EXPECT_EQ(Steps(record), (QStringList {QStringLiteral("firmware=failed"), QStringLiteral("tables=failed")}));
    EXPECT_EQ(record.Steps[1].Detail, detail);
    EXPECT_EQ(record.Outcome, QStringLiteral("firmware-failed"));
    EXPECT_EQ(record.After.Firmware, QStringLiteral("C.2"));
    EXPECT_TRUE(record.Flash.Verified); // the image itself is in: nothing is left to finish
}

// A backup that does not match the register: a no stops before DFU mode with nothing written and
// the copy an earlier update kept still pending; a yes flashes and is recorded with the mismatch.
TEST_F(WorkflowHistoryTest, ABackupThatDoesNotMatchIsFlashedOverOnlyAfterAYes)
{
    // A text outside the backup's code page cannot be kept as it is, so the backup never matches.
    State.SetCellText(22, 1, 1, QStringLiteral("Касса ✓"));
    SaveDevice();
    StandardPackage();
    const QString serial = State.Serial();
    ASSERT_TRUE(TTableOperations(Ctx).Save());
    MarkBackupPending(PrepareTablesFile(serial));
    const QString pending = PendingBackupFor(serial);
    const QByteArray pendingBytes = [&] {
        QFile f(pending);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(pendingBytes.isEmpty());

    Ui().UpdatePromptAnswers = {true};
    Ui().YesNoAnswers = {false, false}; // the pending copy is kept for later, the flash is declined
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::TablesFailed);
    const QStringList asked = Ui().Events.filter(QStringLiteral("ask: "));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].contains(QStringLiteral("не совпадает с ККТ")) && asked[1].contains(QStringLiteral("[22]")))
        << asked[1].toStdString();
    EXPECT_EQ(Device().FlashCount, 0);
    EXPECT_FALSE(Device().Dfu);
    EXPECT_EQ(PendingBackupFor(serial), pending);
    QFile kept(pending);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), pendingBytes);

    ClearPendingBackup(serial);
    Ui().Reset();
    Ui().UpdatePromptAnswers = {true};
    Ui().YesNoAnswers = {true, true};
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);
    EXPECT_EQ(Device().FlashCount, 2);

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[0].Outcome, QStringLiteral("tables-failed"));
    EXPECT_EQ(read.Records[0].ExitStatus, 12);
    // Both questions answered No are on record (the pending copy kept, the flash over the
    // mismatch refused), each where it was asked among the steps.
    EXPECT_EQ(Steps(read.Records[0]),
              (QStringList {QStringLiteral("prompt=declined"), QStringLiteral("bootloader=skipped"),
                            QStringLiteral("backup=failed"), QStringLiteral("prompt=declined")}));
    EXPECT_TRUE(read.Records[0].BackupMismatchAccepted.isEmpty());
    EXPECT_TRUE(read.Records[1].BackupMismatchAccepted.contains(QStringLiteral("Касса ?")))
        << read.Records[1].BackupMismatchAccepted.toStdString();
}

// Ctrl+Alt+T writes the register's tables: it waits for no other run holding the register, and
// offers the copy an unfinished update kept before the backup, as the terminal's restore does.
TEST_F(WorkflowHistoryTest, TheHiddenTablesRestoreTakesBothLocksAndThePendingCopy)
{
    State.SetCellText(22, 1, 1, QStringLiteral("До обновления"));
    SaveDevice();
    StandardPackage();
    const QString serial = State.Serial();
    ASSERT_TRUE(TTableOperations(Ctx).Save());
    MarkBackupPending(PrepareTablesFile(serial));
    ChangeDevice([](virt::TVirtualState &s) { s.SetCellText(22, 1, 1, QStringLiteral("После сброса")); });
    const QByteArray before = VirtualDeviceState(State.Id).CellText(22, 1, 1).toUtf8();

    {
        // Another run holds the register by its serial (reached through another connection).
        const std::unique_ptr<TDeviceLock> other = TDeviceLock::TryAcquire(serial);
        ASSERT_TRUE(other);
        Ui().Reset();
        Workflow->FormKeyUp(u'T', true, true);
        EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("error: ") + DeviceBusyText(serial)});
        EXPECT_TRUE(Ui().Events.filter(QStringLiteral("ask: ")).isEmpty());
        EXPECT_EQ(Device().CellText(22, 1, 1).toUtf8(), before);
    }

    Ui().Reset();
    Ui().YesNoAnswers = {true};
    Workflow->FormKeyUp(u'T', true, true);
    const QStringList asked = Ui().Events.filter(QStringLiteral("ask: "));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QStringLiteral("снятая перед незавершённым обновлением")))
        << asked.first().toStdString();
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: ") + TablesRestoredText});
    EXPECT_EQ(Device().CellText(22, 1, 1), QStringLiteral("До обновления"));
    EXPECT_TRUE(PendingBackupFor(serial).isEmpty());
    // Both locks were let go.
    EXPECT_NE(TDeviceLock::TryAcquire(serial), nullptr);
}
