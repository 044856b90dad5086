// Finishing an update that left a register in DFU mode, as the workflow runs it: the register
// found through the DFU tool's list, the history's record of its flash, the same package, and the
// same pass as any update.
#include "mainworkflow.h"

#include "app/checkstate.h"
#include "app/ecrutils.h"
#include "app/execproc.h"
#include "app/recovery.h"
#include "app/runevents.h"
#include "device/untdriver.h"
#include "package/packagecache.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "tables/devicelock.h"
#include "tables/tablesutils.h"
#include "util/displaytext.h"
#include "util/errorboundary.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>

namespace tessaro {
namespace {

// Names what is rewritten for the recovery question: level 1 means the bootloader and any other
// level the firmware, together with the image file.
QString WhatIsWritten(const THistoryFlash &flash)
{
    return flash.Level == 1 ? QStringLiteral("загрузчик из файла %1").arg(flash.Image)
                            : QStringLiteral("прошивку из файла %1").arg(flash.Image);
}

// Asks whether to finish a recorded flash, showing the serial, the start time as year-month-day
// hour:minute, the package location and what will be written.
QString RecoveryQuestion(const THistoryRecord &record)
{
    return QStringLiteral("Обновление ККТ %1, начатое %2, не было завершено: ККТ осталась в режиме DFU.\r\n"
                          "Пакет прошивки: %3\r\nЗаписать в ККТ %4, восстановить её таблицы и проверить результат?")
        .arg(record.Serial, record.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm")), DisplayUrl(record.PackageUrl),
             WhatIsWritten(record.Flash));
}

} // namespace

QString TMainWorkflow::HistoryPath() const
{
    // A history file given in the options wins over the default path.
    return FOptions.HistoryFile.isEmpty() ? HistoryFilePath() : FOptions.HistoryFile;
}

void TMainWorkflow::TellFlash()
{
    // Sent before and after each flash, so the history follows its progress.
    Events().FlashChanged(Check().Flash);
}

// Runs the DFU tool's list command and keeps the serials it names for this check; returns true
// when at least one is listed.
bool TMainWorkflow::DfuDeviceListed()
{
    TCheckState &check = Check();
    // Cleared first, so a missing or failing tool never leaves an earlier list behind.
    check.DfuSerials.clear();
    const TDfuTool tool = ToolPath();
    if (tool.Path.isEmpty())
        return false;
    QString output;
    try {
        ExecuteAndCapture(tool.Path, {QStringLiteral("-l")}, output, DfuListTimeoutMs(FContext.Settings),
                          &FContext.Log);
    } catch (const Exception &) {
        return false; // a tool that cannot tell leaves the plain connection failure
    }
    check.DfuSerials = ListedDfuSerials(output);
    return !check.DfuSerials.isEmpty();
}

// Picks the register to finish from the history, the given serial and the tool's list, then checks
// the lock, the user's consent, the package and the rule before flashing the recorded step with
// the same FlashAndVerify a normal pass uses.
TRecovery TMainWorkflow::FinishUnfinishedUpdate(const QString &serial)
{
    if (FOptions.PlanOnly)
        return TRecovery::Declined; // a plan writes nothing, not even to finish an earlier flash
    TCheckState &check = Check();
    const THistoryRead history = ReadHistory(HistoryPath());
    // The candidates are the listed DFU serials plus the serial this check last read, which is
    // still empty at the start of a recovery.
    const QString target = RegisterToRecover(history.Records, serial, check.DfuSerials + QStringList {check.Serial});
    const std::optional<THistoryRecord> record = UnfinishedFlash(history.Records, target);
    if (!record) {
        FContext.Ui.ShowMessage(
            TMsgKind::Error,
            (serial.isEmpty() ? QStringLiteral("В журнале обновлений нет незавершённой прошивки ККТ")
                              : QStringLiteral("В журнале обновлений нет незавершённой прошивки ККТ %1").arg(serial))
                + QStringLiteral(", поэтому Tessaro не может её завершить. Запишите прошивку в ККТ программой DFU "
                                 "вручную."));
        return TRecovery::NoRecord;
    }
    // Only the register the tool lists is written: the history may name one that is elsewhere.
    if (!check.DfuSerials.contains(record->Serial)) {
        FContext.Ui.ShowMessage(TMsgKind::Error, DfuNotListedText(record->Serial));
        return TRecovery::NotListed;
    }
    // From here the check is about the recorded register, whatever was read before.
    check.Serial = record->Serial;
    if (!check.DeviceSeen) {
        // Its last known identity; what it reports once flashed is read by the verification.
        Events().DeviceIdentified({record->Serial, record->Model, record->Name, record->Before, record->Inn});
        // Reset so that the device's new state comes only from what the verification reads.
        check.NewECRInfo = TECRFwInfo();
        check.DeviceSeen = true;
    }
    // Locked by the recorded serial before the question, so a register another run holds is
    // refused before the user is asked.
    if (!LockDevice())
        return TRecovery::Busy;
    if (!FContext.Ui.AskYesNo(texts::ApplicationTitle, RecoveryQuestion(*record))) {
        check.RefuseUpdate = true;
        return TRecovery::Declined;
    }
    if (!UseRecordedPackage(*record))
        return TRecovery::NoPackage;
    const THistoryFlash &flash = record->Flash;
    // The recorded rule must exist in the loaded package with the same level and image, or a
    // different file would be written; the message shows the rule number counted from one.
    if (flash.Rule >= FRules.size() || FRules.at(flash.Rule).level != flash.Level
        || FRules.at(flash.Rule).filename != flash.Image) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("В пакете прошивки нет правила %1 для файла %2, по которому шло "
                                               "обновление. ККТ остаётся в режиме DFU.")
                                    .arg(flash.Rule + 1)
                                    .arg(flash.Image));
        return TRecovery::NoPackage;
    }
    check.RuleIndex = flash.Rule;
    check.ResumingFlash = true;
    // Cleared on every way out, so later steps of the same check do not count as resuming.
    TScopeExit resumed([&check] { check.ResumingFlash = false; });
    return FlashAndVerify(flash.Level) == TStepResult::Verified ? TRecovery::Finished : TRecovery::Failed;
}

// Looks for the package by its recorded SHA-256: the package already loaded, then the file from
// the options, then a cache entry that verifies, and last a file the user picks.
bool TMainWorkflow::UseRecordedPackage(const THistoryRecord &record)
{
    const QString &sha256 = record.PackageSha256;
    if (PackageReady() && FPackageSha256 == sha256)
        return true;
    QString file;
    if (!FOptions.PackageFile.isEmpty() && FileSha256(FOptions.PackageFile) == sha256)
        file = FOptions.PackageFile;
    if (file.isEmpty()) {
        TPackageCache cache(FContext);
        for (const TCacheEntry &entry : cache.Entries()) {
            if (entry.Sha256 == sha256 && cache.Verify(entry)) {
                file = cache.ContentPath(entry.Url);
                break;
            }
        }
    }
    if (file.isEmpty()) {
        FContext.Ui.ShowMessage(TMsgKind::Information,
                                QStringLiteral("Пакета прошивки %1 нет среди сохранённых. Выберите файл этого пакета "
                                               "(SHA-256 %2).")
                                    .arg(DisplayUrl(record.PackageUrl), sha256));
        file = FContext.Ui.ChooseOpenFile(QDir::homePath());
        if (file.isEmpty()) {
            FContext.Ui.ShowMessage(TMsgKind::Error,
                                    QStringLiteral("Пакет прошивки не выбран. ККТ остаётся в режиме DFU."));
            return false;
        }
    }
    bool loaded = false;
    // loaded becomes true only if the lambda runs to its end.
    RunGuarded(FContext.Ui, [&] { loaded = LoadPackageFile(file, record.PackageUrl, sha256); });
    return loaded;
}

// Replaces the current package with the given file in a new temporary folder. Until the rules are
// read, a scope guard puts back the previous folder, rules and loaded flag, and removes the new
// folder on any failure or throw.
bool TMainWorkflow::LoadPackageFile(const QString &file, const QString &url, const QString &sha256)
{
    const QString folder = CreateTempFolder();
    const QString previous = FTempPath;
    TFWRules previousRules = FRules;
    const bool previousLoaded = FInfoFileIsLoaded;
    bool done = false;
    TScopeExit undo([&] {
        if (done)
            return;
        FTempPath = previous;
        FRules = std::move(previousRules);
        FInfoFileIsLoaded = previousLoaded;
        try {
            RemoveTempFolder(folder);
        } catch (...) {
            // Already failing; the folder is private and under TEMP.
        }
    });
    const QString archive = folder + QLatin1String(PackageArchiveName);
    CopyPackageFile(file, archive);
    // The copy is what gets unpacked, so the copy is what must be that package.
    const QString actual = FileSha256(archive);
    if (actual != sha256) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("Файл %1 не тот пакет прошивки, с которым шло обновление: его SHA-256 "
                                               "%2, а нужен %3.")
                                    .arg(QDir::toNativeSeparators(file), actual, sha256));
        return false;
    }
    ExtractPackage(folder);
    DecryptPackage(folder, PackagePassword(FContext.Settings));
    FTempPath = folder;
    if (!ReadRules())
        return false;
    // The new package is kept from here, so the previous folder goes; failing to remove it is
    // shown to the user but does not stop the load.
    done = true;
    FInfoFileIsLoaded = true;
    FPackageSha256 = sha256;
    Events().PackageLoaded(url, sha256);
    if (!previous.isEmpty()) {
        try {
            RemoveTempFolder(previous);
        } catch (const Exception &e) {
            FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
        }
    }
    return true;
}

// Finishes an update for a register left in DFU mode as a check of its own: the register must not
// answer normally and the DFU tool must list it, and the recovery's result becomes the check's
// outcome for the end event.
TRecovery TMainWorkflow::RecoverDevice(const QString &serial)
{
    TCheckState check;
    check.PendingOffered = true; // the recovery restores the pending backup itself
    TCheckRun run(*this, check);
    if (!run.Open(QStringLiteral("dfu")))
        return check.Outcome == TCheckOutcome::Busy ? TRecovery::Busy : TRecovery::Cancelled;
    TDriver &drv = run.Driver();
    // A register that answers is not in DFU mode, so there is nothing to finish.
    if (drv.GetECRStatus() == 0) {
        FContext.Ui.ShowMessage(
            TMsgKind::Information,
            QStringLiteral("ККТ %1 на связи и не находится в режиме DFU: завершать нечего.").arg(ReadECRSerial(drv)));
        check.Outcome = TCheckOutcome::NotUpdated;
        return TRecovery::NotInDfuMode;
    }
    // False means no DFU device is listed; ReportNoAnswer has already told the user and logged a
    // no-answer result.
    if (!ReportNoAnswer(drv)) {
        check.Outcome = TCheckOutcome::NoAnswer;
        return TRecovery::NotListed;
    }
    const TRecovery recovery = FinishUnfinishedUpdate(serial);
    switch (recovery) {
    case TRecovery::Finished:
        check.Outcome = TCheckOutcome::Latest;
        // Read only if the register answers again; the result of the read is not needed for the
        // recovery's result.
        if (drv.GetECRStatus() == 0)
            ReadDevice(drv); // the caption and the history show the register as it is now
        FContext.Ui.ShowMessage(TMsgKind::Information,
                                QStringLiteral("Обновление ККТ %1 завершено.").arg(check.Serial));
        return recovery;
    case TRecovery::Busy:
        return recovery; // LockDevice has said so
    case TRecovery::Declined:
        check.Outcome = TCheckOutcome::NotUpdated;
        break;
    case TRecovery::Failed:
        check.Outcome = check.FailRes == ostrel::TInstallResult::FailLoaderInstall ? TCheckOutcome::BootloaderFailed
                                                                                   : TCheckOutcome::FirmwareFailed;
        break;
    case TRecovery::NoRecord:
    case TRecovery::NotListed:
        check.Outcome = TCheckOutcome::NoAnswer;
        break;
    // Any other result, such as a missing package, ends as Error.
    default:
        check.Outcome = TCheckOutcome::Error;
        break;
    }
    FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("ПО не было обновлено."));
    return recovery;
}

} // namespace tessaro
