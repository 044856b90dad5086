// The device check behind "Проверить соединение с ККТ": which device, what it runs, and the
// update passes over the package's rules until nothing more is to be flashed.
#include "mainworkflow.h"

#include "app/ecrutils.h"
#include "app/recovery.h"
#include "app/runevents.h"
#include "app/updateprompt.h"
#include "device/logicaldevices.h"
#include "device/untdriver.h"
#include "log/logfile.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "telemetry/ostrellogger.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/interrupt.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>
#include <QLocale>

namespace tessaro {
namespace {

using ostrel::TInstallResult;

// Wait before the flashed device is read back, in milliseconds.
constexpr int VerificationDelay = 2000;

// Said at the end of a check, and the closing report's description whatever the result.
const QString LatestVersionText = QStringLiteral("Установлена последняя версия ПО.");

const QString WrongModeText = QStringLiteral("ККТ на связи. Однако в данном режиме перепрошивка невозможна.");

// A device text that must be a decimal integer; anything else raises a conversion error.
int StrToInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

QString ShortDate(TDateTime date)
{
    return QLocale::system().toString(QDateFromDateTime(date), QLocale::ShortFormat);
}

TCheckOutcome FailedStepOutcome(TInstallResult failure)
{
    return failure == TInstallResult::FailLoaderInstall ? TCheckOutcome::BootloaderFailed
                                                        : TCheckOutcome::FirmwareFailed;
}

} // namespace

void TMainWorkflow::CheckConnectButtonClick()
{
    // Ctrl+C or SIGTERM during a check never cuts a flash short: the request is kept and the check
    // stops before the next pass starts, so the register is not left half flashed and the run's
    // clean-up still removes the temporary folder.
    const TInterruptScope interrupts;
    BeginCheck();
    if (!PackageReady()) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("Пакет прошивки не загружен, проверка ККТ невозможна. Запустите "
                                               "Tessaro снова."));
        return;
    }
    FView.SetCheckButtonEnabled(false);
    TScopeExit enableAgain([this] { FView.SetCheckButtonEnabled(true); });
    Events().CheckStarted(FView.MethodIndex() == 1 ? QStringLiteral("xmodem") : QStringLiteral("dfu"));
    TScopeExit ended([this] {
        // Runs while an error may be on its way out: recording the check must not end the program.
        try {
            Events().CheckEnded(FLastOutcome, CheckedDevice());
        } catch (...) { }
    });
    FPendingOffered = false;
    TScopeExit unlock([this] { FDeviceLocks.clear(); });

    TDriver &drv = FContext.Driver.Get();
    if (!ChooseDevice(drv)) {
        FLastOutcome = TCheckOutcome::Cancelled;
        return;
    }
    // Before anything talks to the device: a register in its USB loader has no serial to lock.
    if (!LockConnection(drv))
        return;
    FECRData.firmware.clear();
    FECRData.build = -1;
    FECRData.bootloader = -1;
    FECRData.date = -1;
    if (Reporting())
        FLogger->NewSession();
    FFirstStep = true;
    FOneUpdate = false;
    do {
        if (drv.GetECRStatus() != 0) {
            const bool refused = FRefuseUpdate;
            const bool dfu = ReportNoAnswer(drv);
            const TRecovery recovery = dfu ? FinishUnfinishedUpdate(QString()) : TRecovery::NotListed;
            if (recovery == TRecovery::Busy)
                return;
            if (recovery != TRecovery::Finished || drv.GetECRStatus() != 0)
                continue; // the update pass still runs on what was read before
            // The unfinished update is done and the register answers: it is read afresh.
            FRefuseUpdate = refused;
            FNoAnswerSeen = false;
        }
        if (!ReadDevice(drv) || !DeviceCanBeFlashed(drv))
            return;
    } while (RunUpdateStep());
    FinishCheck(drv);
}

void TMainWorkflow::BeginCheck()
{
    FNoUpdDialog = false;
    FRefuseUpdate = false;
    FNoAnswerSeen = false;
    FDeviceSeen = false;
    FLastOutcome = TCheckOutcome::Error; // until the check ends one of its ways
}

TRunDevice TMainWorkflow::CheckedDevice() const
{
    if (!FDeviceSeen)
        return {};
    auto number = [](qint32 value) {
        return value < 0 ? QString() : QString::number(value);
    };
    return {FSerial,
            FromAnsi(GetModelCode(ToAnsi(FSerial))),
            FromAnsi(FNewECRInfo.name),
            {FromAnsi(FNewECRInfo.firmware), number(FNewECRInfo.build),
             FNewECRInfo.date < 0 ? QString() : QDateFromDateTime(FNewECRInfo.date).toString(Qt::ISODate),
             number(FNewECRInfo.bootloader)}};
}

bool TMainWorkflow::ChooseDevice(TDriver &drv)
{
    if (drv.GetCountLD() != 0)
        return false;
    return drv.LDCount <= 1 || SelectLogicalDevice(FContext.Ui, drv);
}

bool TMainWorkflow::ReadDevice(TDriver &drv)
{
    FSerial = ReadECRSerial(drv);
    if (!LockDevice() || !OfferPendingBackup())
        return false;
    FECRData.bootloader = drv.ReadLoaderVersion() == 0 ? StrToInt(drv.LoaderVersion) : -1;
    FECRData.firmware = ToAnsi(drv.ECRSoftVersion);
    FECRData.build = drv.ECRBuild;
    FECRData.date = drv.ECRSoftDate;
    FECRData.name = ReadECRName(drv);
    FECRData.Inn = ReadECRInn(drv);
    FECRData.Step = usStart;
    FECRData.Status = stOk;
    FNewECRInfo = FECRData;
    if (!FDeviceSeen) {
        FDeviceSeen = true;
        Events().DeviceIdentified(CheckedDevice());
    }
    if (FFirstStep && Reporting()) {
        FLogger->LogKKMDescription(FSerial, FromAnsi(FECRData.name), FromAnsi(FECRData.Inn),
                                   FromAnsi(FECRData.firmware), FECRData.build, FECRData.date, FECRData.bootloader,
                                   drv.DriverVersion);
        FFirstECRINFO = FECRData;
        FFirstStep = false;
    }
    ShowDeviceCaption();
    return true;
}

void TMainWorkflow::ShowDeviceCaption()
{
    FContext.Ui.SetCaption(QStringLiteral("S/N: ") + FSerial + QStringLiteral(", Firmware version: ")
                           + FromAnsi(FECRData.firmware) + QStringLiteral(", Build: ") + QString::number(FECRData.build)
                           + QStringLiteral(", Date: ") + ShortDate(FECRData.date) + QStringLiteral(" , Loader: ")
                           + QString::number(FECRData.bootloader));
}

bool TMainWorkflow::DeviceCanBeFlashed(TDriver &drv)
{
    if (!IsSupportedModel(ToAnsi(FSerial))) {
        FContext.Ui.ShowUnsupportedModel();
        FLastOutcome = TCheckOutcome::Unsupported;
        ReportDeviceResult(drv, FECRData,
                           QStringLiteral("Неподдерживаемое устройство. Модель: ")
                               + FromAnsi(GetModelCode(ToAnsi(FSerial))),
                           TInstallResult::UnsupportedDevice);
        return false;
    }
    if (drv.ECRMode != 4) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                WrongModeText + QStringLiteral("\r\nРежим: ") + drv.ECRModeDescription);
        FLastOutcome = TCheckOutcome::WrongMode;
        ReportDeviceResult(drv, FECRData, WrongModeText + QStringLiteral(" Режим: ") + drv.ECRModeDescription,
                           TInstallResult::ShiftNotClosed);
        return false;
    }
    if (FECRData.bootloader == -1) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("ККТ на связи. Однако не удалось прочитать версию загрузчика, "
                                               "прошивка невозможна."));
        FLastOutcome = TCheckOutcome::LoaderUnreadable;
        return false;
    }
    return true;
}

bool TMainWorkflow::ReportNoAnswer(TDriver &drv)
{
    const bool dfu = DfuDeviceListed();
    FContext.Ui.ShowMessage(TMsgKind::Error, dfu ? DfuModeText : QStringLiteral("Не удалось соединиться с ККТ"));
    ReportInstallResult({.DriverVer = drv.DriverVersion,
                         .Description = QStringLiteral("ККТ не отвечает."),
                         .Result = TInstallResult::KkmNotRespond});
    FRefuseUpdate = true;
    FNoAnswerSeen = true;
    return dfu;
}

void TMainWorkflow::FinishCheck(TDriver &drv)
{
    // The run's last failure, even one of an earlier check, is what the service is told.
    const TInstallResult result = FRefuseUpdate ? FFailRes
        : FOneUpdate                            ? TInstallResult::Successful
                                                : TInstallResult::Skip;
    ReportDeviceResult(drv, FFirstECRINFO, LatestVersionText, result);
    if (FRefuseUpdate) {
        FLastOutcome = FFailRes != TInstallResult::Successful ? FailedStepOutcome(FFailRes)
            : FNoAnswerSeen                                   ? TCheckOutcome::NoAnswer
                                                              : TCheckOutcome::NotUpdated;
        FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("ПО не было обновлено."));
    } else {
        FLastOutcome = TCheckOutcome::Latest;
        FContext.Ui.ShowMessage(TMsgKind::Information, LatestVersionText);
    }
}

void TMainWorkflow::ReportDeviceResult(TDriver &drv, const TECRFwInfo &before, const QString &description,
                                       TInstallResult result)
{
    ReportInstallResult({.Serial = FSerial,
                         .FirmwareOld = FromAnsi(before.firmware),
                         .FirmwareNew = FromAnsi(FECRData.firmware),
                         .DriverVer = drv.DriverVersion,
                         .Description = description,
                         .Result = result,
                         .BuildOld = before.build,
                         .BuildNew = FECRData.build,
                         .BootloaderOld = before.bootloader,
                         .BootloaderNew = FECRData.bootloader,
                         .DateOld = before.date,
                         .DateNew = FECRData.date});
}

void TMainWorkflow::ReportInstallResult(const ostrel::TInstallReport &report)
{
    if (Reporting())
        FLogger->LogInstallResult(report);
}

bool TMainWorkflow::RunUpdateStep()
{
    bool again = false;
    for (const int level : {1, 2}) {
        switch (RunRuleStep(level)) {
        case TStepResult::FlashFailed:
            return false;
        case TStepResult::Verified:
            again = true;
            break;
        case TStepResult::NotVerified:
            again = false;
            break;
        case TStepResult::NoRule:
        case TStepResult::Declined:
            break;
        }
    }
    return again;
}

TMainWorkflow::TStepResult TMainWorkflow::RunRuleStep(int level)
{
    StopIfInterrupted();
    if (!MatchRule(level))
        return TStepResult::NoRule;
    if (!FNoUpdDialog && !AskToUpdate()) {
        FRefuseUpdate = true;
        return TStepResult::Declined;
    }
    StopIfInterrupted();
    FNoUpdDialog = true; // one answer covers every step of this check
    return FlashAndVerify(level);
}

TMainWorkflow::TStepResult TMainWorkflow::FlashAndVerify(int level)
{
    const TFWRule rule = FRules.at(FRuleIndex); // a failed flash may discard the package
    TEventStep step(Events(), level == 1 ? QStringLiteral("bootloader") : QStringLiteral("firmware"));
    FFlash = {FRuleIndex, rule.level, rule.filename, FResumingFlash, false};
    TellFlash();
    const bool flashed = FlashDevice();
    FFlash.Verified = flashed && VerifyFlashResult();
    TellFlash();
    if (step.End(FFlash.Verified)) {
        ReportRuleStep(level, rule, true);
        return TStepResult::Verified;
    }
    FFailRes = level == 1 ? TInstallResult::FailLoaderInstall : TInstallResult::FailFirmwareInstall;
    FRefuseUpdate = true;
    ReportRuleStep(level, rule, false);
    return flashed ? TStepResult::NotVerified : TStepResult::FlashFailed;
}

bool TMainWorkflow::AskToUpdate()
{
    const TFWRule &rule = FRules.at(FRuleIndex);
    FPromptTitle = UpdatePromptTitle(rule, FPromptTitle);
    return FContext.Ui.ShowUpdatePrompt(FPromptTitle, FromAnsi(rule.info));
}

void TMainWorkflow::ReportRuleStep(int level, const TFWRule &rule, bool ok)
{
    if (!Reporting())
        return;
    if (level == 1) {
        FLogger->LogBootloaderLoad(FSerial, FView.MethodIndex(), rule.bootloader, rule.blver, ok,
                                   ok ? QString() : QStringLiteral("Не удалось обновить загрузчик"));
    } else {
        FLogger->LogFirmwareLoad(FSerial, FView.MethodIndex(), FromAnsi(rule.firmware), FromAnsi(rule.fwver),
                                 rule.build, rule.fwbuild, ok,
                                 ok ? QString() : QStringLiteral("Не удалось обновить прошивку"));
    }
}

bool TMainWorkflow::MatchRule(int level)
{
    FRuleIndex = -1;
    FRuleIndex = FindRule(FECRData, FRules, level);
    return FRuleIndex != -1;
}

bool TMainWorkflow::VerifyFlashResult()
{
    FContext.Log.Info(QStringLiteral("wait %1 ms").arg(VerificationDelay));
    FContext.Clock.Sleep(VerificationDelay);
    const TFWRule &rule = FRules.at(FRuleIndex);
    TDriver &drv = FContext.Driver.Get();
    if (rule.level == 1) {
        if (drv.ReadLoaderVersion() != 0)
            return false;
        const int version = StrToInt(drv.LoaderVersion);
        FNewECRInfo.bootloader = version;
        FOneUpdate = true;
        return version == rule.blver;
    }
    if (rule.level == 2) {
        if (drv.GetECRStatus() != 0)
            return false;
        const bool same = ToAnsi(drv.ECRSoftVersion) == rule.fwver && drv.ECRBuild == rule.fwbuild;
        FNewECRInfo.firmware = ToAnsi(drv.ECRSoftVersion);
        FNewECRInfo.build = drv.ECRBuild;
        FNewECRInfo.date = drv.ECRSoftDate;
        FOneUpdate = true;
        return same;
    }
    return false;
}

bool TMainWorkflow::LockConnection(const TDriver &drv)
{
    const QString connection = ActiveConnection(drv);
    return connection.isEmpty() || HoldLock(ConnectionLockPath(connection), ConnectionBusyText(connection));
}

bool TMainWorkflow::LockDevice()
{
    // A device that comes back with another serial is locked under that one as well.
    return HoldLock(DeviceLockPath(FSerial), DeviceBusyText(FSerial));
}

bool TMainWorkflow::HoldLock(const QString &path, const QString &busyText)
{
    for (const auto &lock : FDeviceLocks)
        if (lock->Path() == path)
            return true;
    std::unique_ptr<TDeviceLock> lock = TDeviceLock::TryAcquireFile(path);
    if (!lock) {
        FContext.Ui.ShowMessage(TMsgKind::Error, busyText);
        FLastOutcome = TCheckOutcome::Busy;
        return false;
    }
    FDeviceLocks.push_back(std::move(lock));
    return true;
}

bool TMainWorkflow::OfferPendingBackup()
{
    if (FPendingOffered)
        return true;
    FPendingOffered = true;
    const QString pending = PendingBackupFor(FSerial);
    if (pending.isEmpty()
        || !FContext.Ui.AskYesNo(texts::ApplicationTitle,
                                 QStringLiteral("Найдена резервная копия таблиц ККТ %1, снятая перед "
                                                "незавершённым обновлением:\r\n%2\r\nВосстановить её сейчас?")
                                     .arg(FSerial, QDir::toNativeSeparators(pending))))
        return true;
    if (!FTables.Restore(pending)) {
        FLastOutcome = TCheckOutcome::Error; // the copy stays pending for the next attempt
        return false;
    }
    ClearPendingBackup(FSerial);
    FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("Таблицы ККТ восстановлены из резервной копии."));
    return true;
}

} // namespace tessaro
