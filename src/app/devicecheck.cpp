// The device check behind "Проверить соединение с ККТ": which device, what it runs, and the
// update passes over the package's rules until nothing more is to be flashed.
#include "mainworkflow.h"

#include "app/checkstate.h"
#include "app/ecrutils.h"
#include "app/flashroutes.h"
#include "app/pendingbackup.h"
#include "app/recovery.h"
#include "app/runevents.h"
#include "app/updateprompt.h"
#include "device/logicaldevices.h"
#include "device/untdriver.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "telemetry/ostrellogger.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/interrupt.h"
#include "util/logport.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>
#include <QLocale>

namespace tessaro {
namespace {

using ostrel::TInstallResult;

// Said at the end of a check, and the closing report's description whatever the result.
const QString LatestVersionText = QStringLiteral("Установлена последняя версия ПО.");

// Shown and reported when the register answers but is not in the mode flashing needs; both the
// message and the report add the mode's own description.
const QString WrongModeText = QStringLiteral("ККТ на связи. Однако в данном режиме перепрошивка невозможна.");

// A device text that must be a decimal integer; anything else raises a conversion error.
int StrToInt(const QString &text)
{
    // Surrounding whitespace is trimmed first, so " 12 " converts to 12, while empty or
    // non-numeric text throws.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Formats a firmware date for the caption in the system locale's short date form.
QString ShortDate(TDateTime date)
{
    return QLocale::system().toString(QDateFromDateTime(date), QLocale::ShortFormat);
}

// Called only for a failed step: a bootloader install failure gives BootloaderFailed, and every
// other failure counts as a firmware failure.
TCheckOutcome FailedStepOutcome(TInstallResult failure)
{
    return failure == TInstallResult::FailLoaderInstall ? TCheckOutcome::BootloaderFailed
                                                        : TCheckOutcome::FirmwareFailed;
}

} // namespace

// Runs one full check: open and lock the connection, then repeat the read, the device checks and
// an update pass until a pass flashes nothing more, and end with the closing report. An early
// return leaves the outcome set by the step that stopped it, and the run's destructor reports that
// outcome.
void TMainWorkflow::CheckConnectButtonClick()
{
    // Ctrl+C or SIGTERM during a check never cuts a flash short: the request is kept and the check
    // stops before the next pass starts, so the register is not left half flashed and the run's
    // clean-up still removes the temporary folder.
    const TInterruptScope interrupts;
    // The state lives in this frame, so each click starts from fresh flags. TCheckRun is declared
    // after it so that it is destroyed first and can still read the state.
    TCheckState check;
    TCheckRun run(*this, check);
    // Checked after TCheckRun exists but before Open, so no start or end event is sent and the
    // recorded outcome stays Error.
    if (!PackageReady()) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("Пакет прошивки не загружен, проверка ККТ невозможна. Запустите "
                                               "Tessaro снова."));
        return;
    }
    // Method index 1 selects an XModem check; every other index is treated as DFU.
    if (!run.Open(FView.MethodIndex() == 1 ? QStringLiteral("xmodem") : QStringLiteral("dfu")))
        return;
    TDriver &drv = run.Driver();
    // Each check opens its own telemetry session before any result is logged.
    if (Reporting())
        FLogger->NewSession();
    do {
        // A non-zero status means the register did not answer; the DFU tool's list then decides
        // whether an unfinished update is offered first.
        if (drv.GetECRStatus() != 0) {
            // ReportNoAnswer sets RefuseUpdate, so the earlier value is saved and put back if the
            // recovery succeeds.
            const bool refused = check.RefuseUpdate;
            const bool dfu = ReportNoAnswer(drv);
            const TRecovery recovery = dfu ? FinishUnfinishedUpdate(QString()) : TRecovery::NotListed;
            if (recovery == TRecovery::Busy)
                return;
            // continue jumps straight to the loop condition, so this pass has no fresh read and no
            // model or mode check.
            if (recovery != TRecovery::Finished || drv.GetECRStatus() != 0)
                continue; // the update pass still runs on what was read before
            // The unfinished update is done and the register answers: it is read afresh.
            check.RefuseUpdate = refused;
            // Cleared so the closing result is not KkmNotRespond for a register that now answers.
            check.NoAnswerSeen = false;
        }
        // A false from any of these ends the check at once, without FinishCheck's closing report.
        if (!ReadDevice(drv) || !DeviceCanBeFlashed(drv) || !PassesGoOn(drv))
            return;
    } while (RunUpdateStep());
    // Reached once a pass flashes nothing more or stops, so the outcome comes from the flags the
    // passes left.
    FinishCheck(drv);
}

// Ties a check's state to the workflow for its lifetime: construction makes it the current check,
// and destruction reports its end, re-enables the button and records it as the last check, in that
// order.
TMainWorkflow::TCheckRun::TCheckRun(TMainWorkflow &workflow, TCheckState &check)
    : FWorkflow(workflow)
    , FCheck(check)
{
    // From here Check() returns this state until EndCheck clears it.
    FWorkflow.BeginCheck(check);
}

TMainWorkflow::TCheckRun::~TCheckRun()
{
    // Only a check that got as far as Open's start event sends the end event.
    if (FStarted)
        FWorkflow.TellCheckEnded(FCheck);
    // The button is re-enabled only if Open disabled it.
    if (FButtonDisabled)
        FWorkflow.FView.SetCheckButtonEnabled(true);
    // Runs last, so the recorded last check keeps the outcome exactly as it was reported.
    FWorkflow.EndCheck(FCheck);
}

// Starts the check for the given method and claims the connection. False means it was cancelled or
// busy, with the outcome saying which, and Driver() stays unset.
bool TMainWorkflow::TCheckRun::Open(const QString &method)
{
    // Each flag is set right after the action it tracks, so the destructor undoes exactly what
    // happened even if a later step throws.
    FWorkflow.FView.SetCheckButtonEnabled(false);
    FButtonDisabled = true;
    FWorkflow.Events().CheckStarted(method);
    FStarted = true;
    TDriver &drv = FWorkflow.FContext.Driver.Get();
    // False when the driver cannot count its logical devices or the user picks none of several.
    if (!FWorkflow.ChooseDevice(drv)) {
        FCheck.Outcome = TCheckOutcome::Cancelled;
        return false;
    }
    // Before anything talks to the device: a register in its USB loader has no serial to lock.
    if (!FWorkflow.LockConnection(drv, FCheck.Locks)) {
        FCheck.Outcome = TCheckOutcome::Busy;
        return false;
    }
    // Set only on success; callers use Driver() only after Open returned true.
    FDriver = &drv;
    return true;
}

void TMainWorkflow::BeginCheck(TCheckState &check)
{
    // Holds a pointer, not a copy: the state lives on the caller's stack and must outlast the
    // period it is current.
    FCheck = &check;
}

void TMainWorkflow::EndCheck(const TCheckState &check)
{
    // Keeps what later code may ask about once the state is gone: the outcome, the device as last
    // verified, whether anything reached verification, and the failed step.
    FLastCheck = {check.Outcome, check.NewECRInfo, check.OneUpdate, check.FailRes};
    FCheck = nullptr;
}

TCheckState &TMainWorkflow::Check() const
{
    // Every method that goes through Check() must run between BeginCheck and EndCheck.
    Q_ASSERT(FCheck);
    return *FCheck;
}

void TMainWorkflow::TellCheckEnded(TCheckState &check)
{
    // The locks are released first, so the connection and the device are free before the event is
    // raised.
    check.Locks.clear();
    // Runs while an error may be on its way out: recording the check must not end the program.
    try {
        Events().CheckEnded(check.Outcome, check.Device());
    } catch (...) { }
}

bool TMainWorkflow::ChooseDevice(TDriver &drv)
{
    // A non-zero count result means the driver could not list its logical devices, and Open then
    // treats the check as cancelled.
    if (drv.GetCountLD() != 0)
        return false;
    // One or no logical device needs no choice; with several, the user picks one and may cancel.
    return drv.LDCount <= 1 || SelectLogicalDevice(FContext.Ui, drv);
}

// Reads the register's identity into ECRData and copies it to NewECRInfo, so both are equal at the
// start of every pass. The lock and the pending-backup offer come first because they need only the
// serial.
bool TMainWorkflow::ReadDevice(TDriver &drv)
{
    TCheckState &check = Check();
    check.Serial = ReadECRSerial(drv);
    // LockDevice sets Busy when it fails; OfferPendingBackup acts only once per check.
    if (!LockDevice() || !OfferPendingBackup())
        return false;
    // -1 marks a loader version the device would not report, and DeviceCanBeFlashed stops on it; a
    // version that is reported but not numeric throws instead.
    check.ECRData.bootloader = drv.ReadLoaderVersion() == 0 ? StrToInt(drv.LoaderVersion) : -1;
    check.ECRData.firmware = ToAnsi(drv.ECRSoftVersion);
    check.ECRData.build = drv.ECRBuild;
    check.ECRData.date = drv.ECRSoftDate;
    check.OwnerName = ReadECROwnerName(drv);
    check.ECRData.name = ECRNameOf(check.OwnerName);
    check.ECRData.Inn = ReadECRInn(drv);
    check.ECRData.Step = usStart;
    check.ECRData.Status = stOk;
    check.NewECRInfo = check.ECRData;
    // The device is announced once per check, on its first answer, not on every pass.
    if (!check.DeviceSeen) {
        check.DeviceSeen = true;
        Events().DeviceIdentified(check.Device());
    }
    // Only on the first read, and only while reporting, are the description logged and
    // FirstECRInfo kept, so the closing report compares against the device as the check found it.
    if (check.FirstStep && Reporting()) {
        FLogger->LogKKMDescription(check.Serial, FromAnsi(check.ECRData.name), FromAnsi(check.ECRData.Inn),
                                   FromAnsi(check.ECRData.firmware), check.ECRData.build, check.ECRData.date,
                                   check.ECRData.bootloader, drv.DriverVersion);
        check.FirstECRInfo = check.ECRData;
        check.FirstStep = false;
    }
    ShowDeviceCaption();
    return true;
}

void TMainWorkflow::ShowDeviceCaption()
{
    TCheckState &check = Check();
    // The loader number is printed as it stands, so an unread loader appears as -1.
    FContext.Ui.SetCaption(QStringLiteral("S/N: ") + check.Serial + QStringLiteral(", Firmware version: ")
                           + FromAnsi(check.ECRData.firmware) + QStringLiteral(", Build: ")
                           + QString::number(check.ECRData.build) + QStringLiteral(", Date: ")
                           + ShortDate(check.ECRData.date) + QStringLiteral(" , Loader: ")
                           + QString::number(check.ECRData.bootloader));
}

// Stops the check, each time with its own outcome, for an unsupported model, a mode other than 4
// or an unread loader; only the first two are logged as install results.
bool TMainWorkflow::DeviceCanBeFlashed(TDriver &drv)
{
    TCheckState &check = Check();
    // Support is judged from the serial alone, and so is the model code in the report.
    if (!IsSupportedModel(ToAnsi(check.Serial))) {
        FContext.Ui.ShowUnsupportedModel();
        check.Outcome = TCheckOutcome::Unsupported;
        ReportDeviceResult(drv, check.ECRData,
                           QStringLiteral("Неподдерживаемое устройство. Модель: ")
                               + FromAnsi(GetModelCode(ToAnsi(check.Serial))),
                           TInstallResult::UnsupportedDevice);
        return false;
    }
    if (drv.ECRMode != 4) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                WrongModeText + QStringLiteral("\r\nРежим: ") + drv.ECRModeDescription);
        check.Outcome = TCheckOutcome::WrongMode;
        ReportDeviceResult(drv, check.ECRData, WrongModeText + QStringLiteral(" Режим: ") + drv.ECRModeDescription,
                           TInstallResult::ShiftNotClosed);
        return false;
    }
    if (check.ECRData.bootloader == -1) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("ККТ на связи. Однако не удалось прочитать версию загрузчика, "
                                               "прошивка невозможна."));
        check.Outcome = TCheckOutcome::LoaderUnreadable;
        return false;
    }
    return true;
}

// Tells the user the register did not answer, using the DFU text when the tool lists a DFU device,
// logs a no-answer result and marks the check as refused. The return value says whether a DFU
// device was listed.
bool TMainWorkflow::ReportNoAnswer(TDriver &drv)
{
    TCheckState &check = Check();
    const bool dfu = DfuDeviceListed();
    FContext.Ui.ShowMessage(TMsgKind::Error, dfu ? DfuModeText : QStringLiteral("Не удалось соединиться с ККТ"));
    ReportInstallResult({.DriverVer = drv.DriverVersion,
                         .Description = QStringLiteral("ККТ не отвечает."),
                         .Result = TInstallResult::KkmNotRespond});
    check.RefuseUpdate = true;
    check.NoAnswerSeen = true;
    return dfu;
}

// Always logs the closing report against the first read, then picks the outcome. The order of the
// tests puts a failed step ahead of a declined mismatched backup, and that ahead of a lost answer.
void TMainWorkflow::FinishCheck(TDriver &drv)
{
    TCheckState &check = Check();
    ReportDeviceResult(drv, check.FirstECRInfo, LatestVersionText, CheckResult());
    if (check.RefuseUpdate) {
        // For example, a firmware flash that failed after the register had once stopped answering
        // still ends as FirmwareFailed, because FailRes is tested first.
        check.Outcome = check.FailRes != TInstallResult::Successful ? FailedStepOutcome(check.FailRes)
            : check.MismatchDeclined                                ? TCheckOutcome::TablesFailed
            : check.NoAnswerSeen                                    ? TCheckOutcome::NoAnswer
                                                                    : TCheckOutcome::NotUpdated;
        FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("ПО не было обновлено."));
    } else {
        check.Outcome = TCheckOutcome::Latest;
        FContext.Ui.ShowMessage(TMsgKind::Information, LatestVersionText);
    }
}

// Old values come from the given snapshot and new ones from ECRData, the device as read last;
// callers pass ECRData itself when nothing was flashed, so old and new are the same.
void TMainWorkflow::ReportDeviceResult(TDriver &drv, const TECRFwInfo &before, const QString &description,
                                       TInstallResult result)
{
    TCheckState &check = Check();
    ReportInstallResult({.Serial = check.Serial,
                         .FirmwareOld = FromAnsi(before.firmware),
                         .FirmwareNew = FromAnsi(check.ECRData.firmware),
                         .DriverVer = drv.DriverVersion,
                         .Description = description,
                         .Result = result,
                         .BuildOld = before.build,
                         .BuildNew = check.ECRData.build,
                         .BootloaderOld = before.bootloader,
                         .BootloaderNew = check.ECRData.bootloader,
                         .DateOld = before.date,
                         .DateNew = check.ECRData.date});
}

// Nothing is logged while reporting is off, so callers need not check it.
void TMainWorkflow::ReportInstallResult(const ostrel::TInstallReport &report)
{
    if (Reporting())
        FLogger->LogInstallResult(report);
}

TInstallResult TMainWorkflow::CheckResult() const
{
    // This check's own result: a check that failed no step and flashed nothing is not a success,
    // whatever an earlier check of the run did.
    const TCheckState &check = Check();
    // A failed step comes first; a refusal after a lost answer reports no answer; otherwise the
    // result is Successful only if a flash reached verification, and Skip if none did.
    if (check.FailRes != TInstallResult::Successful)
        return check.FailRes;
    if (check.RefuseUpdate && check.NoAnswerSeen)
        return TInstallResult::KkmNotRespond;
    return check.OneUpdate ? TInstallResult::Successful : TInstallResult::Skip;
}

// One pass tries the level 1 (bootloader) rule, then the level 2 (firmware) rule. True asks the
// caller to read the device and run another pass, because a verified flash changes what the rules
// match.
bool TMainWorkflow::RunUpdateStep()
{
    if (FOptions.PlanOnly)
        return false; // a plan never flashes, not even from an identity read before
    bool again = false;
    // The level 2 rule is matched against ECRData, which this pass does not update, so it still
    // sees the identity read before the bootloader step.
    for (const int level : {1, 2}) {
        switch (RunRuleStep(level)) {
        case TStepResult::FlashFailed:
        case TStepResult::NotVerified: // the register is not what the next rule was matched for
        case TStepResult::Stopped:
            return false;
        case TStepResult::Verified:
            again = true;
            break;
        // A missing or declined rule at one level does not keep the other level from running.
        case TStepResult::NoRule:
        case TStepResult::Declined:
            break;
        }
    }
    return again;
}

// Matches a rule for the level, asks once per check, then flashes. Interrupts are checked before
// matching and again after the prompt, so a request made while the prompt was open is seen before
// the flash starts.
TMainWorkflow::TStepResult TMainWorkflow::RunRuleStep(int level)
{
    TCheckState &check = Check();
    StopIfInterrupted();
    if (!MatchRule(level))
        return TStepResult::NoRule;
    if (!check.NoUpdDialog && !AskToUpdate()) {
        check.RefuseUpdate = true;
        return TStepResult::Declined;
    }
    StopIfInterrupted();
    check.NoUpdDialog = true; // one answer covers every step of this check
    return FlashAndVerify(level);
}

// Flashes the rule at RuleIndex and verifies it, telling the history about the flash before and
// after. Normal passes and recovery both use it; recovery sets ResumingFlash first.
TMainWorkflow::TStepResult TMainWorkflow::FlashAndVerify(int level)
{
    TCheckState &check = Check();
    const TFWRule rule = FRules.at(check.RuleIndex); // a failed flash may discard the package
    TEventStep step(Events(), level == 1 ? QStringLiteral("bootloader") : QStringLiteral("firmware"));
    // Verified starts false and is written only after verification, so a record left by a run
    // stopped during the flash still reads as unverified.
    check.Flash = {check.RuleIndex, rule.level, rule.filename, check.ResumingFlash, false};
    TellFlash();
    TFlashRoute route(FContext, FView, FTables, Events(), check, FTempPath, rule, [this] { DiscardPackage(); });
    // A package discarded earlier makes the step fail without touching the device.
    const bool flashed = PackageReady() && route.Flash();
    // A register back from its flash is read even when setting it up failed, so that what the
    // records say it runs is what it runs.
    check.Flash.Verified = (flashed || route.CameBack()) && VerifyFlashResult(rule);
    TellFlash();
    // When the flash route has flagged a backup that does not match, the step is skipped instead
    // of ended, so no failure and no FailRes are recorded.
    if (check.MismatchDeclined) {
        // Nothing was written: the step did not take place, so it neither failed nor is reported.
        check.RefuseUpdate = true;
        step.Skip(QStringLiteral("прошивка не выполнялась: резервная копия таблиц не совпала с ККТ"));
        return TStepResult::Stopped;
    }
    // step.End gets whether the flash and its verification both held, and its result picks the
    // branch; a register that verified after a failed setup still counts as failed.
    if (step.End(flashed && check.Flash.Verified)) {
        ReportRuleStep(level, rule, true);
        return TStepResult::Verified;
    }
    // The failed level becomes the check's FailRes, which FinishCheck and RecoverDevice turn into
    // BootloaderFailed or FirmwareFailed.
    check.FailRes = level == 1 ? TInstallResult::FailLoaderInstall : TInstallResult::FailFirmwareInstall;
    check.RefuseUpdate = true;
    ReportRuleStep(level, rule, false);
    // NotVerified means the write ran but the register reads back differently; the pass stops in
    // both cases.
    return flashed ? TStepResult::NotVerified : TStepResult::FlashFailed;
}

// The title is kept between prompts, and each new one is derived from the previous title and the
// rule.
bool TMainWorkflow::AskToUpdate()
{
    TCheckState &check = Check();
    const TFWRule &rule = FRules.at(check.RuleIndex);
    FPromptTitle = UpdatePromptTitle(rule, FPromptTitle);
    return FContext.Ui.ShowUpdatePrompt(FPromptTitle, FromAnsi(rule.info));
}

// Logs the step under the current method index. Bootloader and firmware logs take different rule
// fields, and a failure carries a fixed message.
void TMainWorkflow::ReportRuleStep(int level, const TFWRule &rule, bool ok)
{
    TCheckState &check = Check();
    if (!Reporting())
        return;
    if (level == 1) {
        FLogger->LogBootloaderLoad(check.Serial, FView.MethodIndex(), rule.bootloader, rule.blver, ok,
                                   ok ? QString() : QStringLiteral("Не удалось обновить загрузчик"));
    } else {
        FLogger->LogFirmwareLoad(check.Serial, FView.MethodIndex(), FromAnsi(rule.firmware), FromAnsi(rule.fwver),
                                 rule.build, rule.fwbuild, ok,
                                 ok ? QString() : QStringLiteral("Не удалось обновить прошивку"));
    }
}

// Leaves RuleIndex at -1 when no rule of the level fits ECRData, which is what the pass read, not
// NewECRInfo.
bool TMainWorkflow::MatchRule(int level)
{
    TCheckState &check = Check();
    check.RuleIndex = -1;
    check.RuleIndex = FindRule(check.ECRData, FRules, level);
    return check.RuleIndex != -1;
}

// Waits the configured delay, then reads back only what the rule's level changes and stores it in
// NewECRInfo. OneUpdate is set as soon as the read succeeds, even if the values do not match.
bool TMainWorkflow::VerifyFlashResult(const TFWRule &rule)
{
    TCheckState &check = Check();
    FContext.Log.Info(QStringLiteral("wait %1 ms").arg(VerificationDelay));
    FContext.Clock.Sleep(VerificationDelay);
    TDriver &drv = FContext.Driver.Get();
    if (rule.level == 1) {
        if (drv.ReadLoaderVersion() != 0)
            return false;
        // A loader version that is not a number throws here instead of failing the verification.
        const int version = StrToInt(drv.LoaderVersion);
        check.NewECRInfo.bootloader = version;
        check.OneUpdate = true;
        return version == rule.blver;
    }
    if (rule.level == 2) {
        if (drv.GetECRStatus() != 0)
            return false;
        // A match needs both the version text and the build, and it is computed before the new
        // values are stored.
        const bool same = ToAnsi(drv.ECRSoftVersion) == rule.fwver && drv.ECRBuild == rule.fwbuild;
        check.NewECRInfo.firmware = ToAnsi(drv.ECRSoftVersion);
        check.NewECRInfo.build = drv.ECRBuild;
        check.NewECRInfo.date = drv.ECRSoftDate;
        check.OneUpdate = true;
        return same;
    }
    // A rule of any other level never verifies.
    return false;
}

// When ActiveConnection gives no name, nothing is locked and the check goes on.
bool TMainWorkflow::LockConnection(const TDriver &drv, TDeviceLocks &locks)
{
    const QString connection = ActiveConnection(drv);
    return connection.isEmpty() || HoldLock(locks, ConnectionLockPath(connection), ConnectionBusyText(connection));
}

// Adds a lock by serial to those the check already holds. A failure marks the check Busy after
// HoldLock has shown the busy text.
bool TMainWorkflow::LockDevice()
{
    TCheckState &check = Check();
    // A device that comes back with another serial is locked under that one as well.
    if (HoldLock(check.Locks, DeviceLockPath(check.Serial), DeviceBusyText(check.Serial)))
        return true;
    check.Outcome = TCheckOutcome::Busy;
    return false;
}

// A path this check already holds counts as locked, so asking again for the same serial or
// connection takes no second lock.
bool TMainWorkflow::HoldLock(TDeviceLocks &locks, const QString &path, const QString &busyText)
{
    for (const auto &lock : locks)
        if (lock->Path() == path)
            return true;
    // The list owns each lock and releases it when it is cleared at the end of the check.
    std::unique_ptr<TDeviceLock> lock = TDeviceLock::TryAcquireFile(path);
    if (!lock) {
        FContext.Ui.ShowMessage(TMsgKind::Error, busyText);
        return false;
    }
    locks.push_back(std::move(lock));
    return true;
}

// Offers the backup kept for this serial once per check, and never in plan mode. Only a failed
// restore stops the check; a declined offer lets it go on.
bool TMainWorkflow::OfferPendingBackup()
{
    TCheckState &check = Check();
    if (check.PendingOffered || FOptions.PlanOnly) // a plan writes nothing to the register
        return true;
    check.PendingOffered = true;
    switch (OfferPendingRestore(FTables, check.Serial, FContext.Ui)) {
    case TPendingOffer::Failed:
        check.Outcome = TCheckOutcome::Error; // the copy stays pending for the next attempt
        return false;
    case TPendingOffer::Restored:
        FContext.Ui.ShowMessage(TMsgKind::Information, TablesRestoredText);
        break;
    case TPendingOffer::NonePending:
    case TPendingOffer::Declined:
        break;
    }
    return true;
}

} // namespace tessaro
