#pragma once

#include "app/execproc.h"
#include "app/scopeguard.h"
#include "app/updatehistory.h"
#include "app/updateplan.h"
#include "package/fwrules.h"
#include "tables/tablesutils.h"
#include "telemetry/installreport.h"
#include "util/context.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tessaro {

class TDriver;

namespace ostrel {
class TOstrelLogger;
}
class TDeviceLock;
class TPackageCache;
class TTrustedSource;
class IVisualLog;
class IRunEvents;
struct TRunDevice;

// What the workflow needs of the main window's own controls. The Qt window, the terminal front
// end and the tests implement it; captions and messages go through the user-interface port.
class IMainView
{
public:
    virtual ~IMainView() = default;
    // The chosen flashing method: 0 "DFU", 1 "XModem".
    virtual int MethodIndex() const = 0;
    // "Проверить соединение с ККТ"
    virtual void SetCheckButtonEnabled(bool enabled) = 0;
    // The method list and "Настройка" (disabled while an XModem transfer runs).
    virtual void SetMethodControlsEnabled(bool enabled) = 0;
    // Asks the window to close; the close sequence follows.
    virtual void RequestClose() = 0;
};

// How a device check ended, for the terminal front end's exit status. Values 2 to 6 are those of
// the install-result report.
enum class TCheckOutcome {
    None = -1, // no check has run
    Latest = 0, // "Установлена последняя версия ПО."
    NotUpdated = 1, // "ПО не было обновлено." without a failed step (declined)
    BootloaderFailed = int(ostrel::TInstallResult::FailLoaderInstall),
    FirmwareFailed = int(ostrel::TInstallResult::FailFirmwareInstall),
    Unsupported = int(ostrel::TInstallResult::UnsupportedDevice),
    NoAnswer = int(ostrel::TInstallResult::KkmNotRespond),
    WrongMode = int(ostrel::TInstallResult::ShiftNotClosed),
    LoaderUnreadable = 7,
    Cancelled = 8, // the device list returned nothing or the choice was cancelled
    Error = 9, // an error ended the check
    Busy = 13, // another run holds the device's lock
    RulesLoop = 17, // the rules' passes came back to an identity this check had already been through
    Planned = -2, // only the plan was asked for, and it was told (exit status 0)
};

// Where the workflow finds its inputs; empty fields take the program's defaults.
struct TWorkflowOptions
{
    QString CatalogueUrl; // default: the "CatalogueURL" setting, else the maker's address
    QString ProgramFolder; // where "url.txt" is looked for; default: the executable's folder
    QString ExecutablePath; // whose version the caption shows; default: the running program
    QString PackageFile; // a package on disk: no catalogue is read and nothing is downloaded
    IRunEvents *Events = nullptr; // told what happens (the history, JSON output); none by default
    QString HistoryFile; // where an unfinished update is looked up; default: the user's history
    // The check stops where its first prompt would be, once it has told the plan: nothing is
    // written to the register.
    bool PlanOnly = false;
};

// How finishing an update that left a register in DFU mode ended.
enum class TRecovery {
    Finished, // flashed, set up and verified
    NotInDfuMode, // the register answers: there is nothing to finish
    NotListed, // no answer, and the DFU tool lists no device in DFU mode
    NoRecord, // the history holds no unfinished flash of the register
    Declined, // the user said no: nothing was flashed
    NoPackage, // the package of that update is neither kept nor given
    Busy, // another run holds the register's lock
    Failed, // the flash or its verification failed
    Cancelled, // no device was chosen
};

// The update workflow: everything the main window does, without the window. Field and operation
// names are the window's own.
class TMainWorkflow
{
public:
    // context must outlive the workflow.
    TMainWorkflow(TContext &context, IMainView &view, TWorkflowOptions options = {});
    ~TMainWorkflow();

    // The start-up sequence. False when the package choice failed: the program ends at once.
    // Any later failure leaves the package not loaded (PackageLoaded() false, the temporary
    // folder gone) and the window then closes itself from FormShow.
    bool FormCreate(const QStringList &arguments);
    void FormShow();
    void FormClose();
    // Keys seen by the window before its controls; key is the letter in upper case.
    void FormKeyUp(QChar key, bool ctrl, bool alt);
    void DrvSetButtonClick();

    void CheckConnectButtonClick();
    // Finishes the update that left a register in DFU mode, from the history, the package kept
    // in the cache (or given as the package file, or chosen) and the pending backup. serial picks
    // the register; empty: the one the DFU tool lists, else the last one left unfinished.
    TRecovery RecoverDevice(const QString &serial = {});
    void SendHexCommand(const QByteArray &hex);

    // The package as a finished start-up leaves it: unpacked in folder (ending in a separator),
    // with these rules read from it; sha256: the package file's digest, when known.
    void UsePackage(const QString &folder, TFWRules rules, const QString &sha256 = {});
    // Turns reporting on and starts the reporter as the start-up does, without its start report.
    // False when the reporter could not start (reporting is then off).
    bool StartReporting();

    bool PackageLoaded() const { return FInfoFileIsLoaded; }
    const QString &PackageFolder() const { return FTempPath; }
    const TFWRules &Rules() const { return FRules; }
    // Reporting is on for this run (no "NOLOG" argument and the reporter started).
    bool NetLogEnabled() const { return FNetLogEnabled; }
    // The device as the last verification read it.
    const TECRFwInfo &NewDeviceInfo() const { return FNewECRInfo; }
    // The last failed step of this run, Successful while none has failed.
    ostrel::TInstallResult LastFailure() const { return FFailRes; }
    // A flash of the last check went through to its verification.
    bool OneUpdate() const { return FOneUpdate; }
    bool TimerEnabled() const { return FTimerEnabled; }
    TCheckOutcome LastOutcome() const { return FLastOutcome; }

private:
    // How one rule's step of an update pass ended.
    enum class TStepResult { NoRule, Declined, Verified, NotVerified, FlashFailed };

    IRunEvents &Events() const;
    // The device as this check last read it; empty while none has answered.
    TRunDevice CheckedDevice() const;
    void CreateLogger();
    // True when the package was downloaded (or copied from localFile when that is given),
    // extracted and decrypted.
    bool RunStartup(TPackageCache &cache, const QString &url, const QString &localFile);
    // The package download through the cache, its progress shown; false for a status other than 200.
    // sha256: the package's digest, as the download or the cache knows it.
    bool DownloadPackage(TPackageCache &cache, const QString &url, const QString &archive, QString &sha256);
    // The maker's signatures for this run: none configured (told in the log), or the catalogue's
    // repository verified. False after a refusal has been shown.
    bool OpenTrust(const QString &catalogue);
    // A package on disk (given, or beside a local catalogue) checked against the signed metadata
    // before it is copied in and again once it is; sha256 is the copy's.
    void CheckPackageFile(const QString &file, const QString &archive, const QString &sha256);
    // Tells the log and the run's events how the package was vouched for.
    void AnnounceAuthenticity();
    // True when the package's rules were read; says why not otherwise.
    bool ReadRules();
    // The package is unusable from now on: its folder goes, and nothing is read from it again.
    void DiscardPackage();
    // A check or flash needs the package's own folder; without it nothing may be resolved.
    bool PackageReady() const;

    // The device check, step by step.
    void BeginCheck();
    // Picks the logical device when several are registered; false when there is none to check.
    bool ChooseDevice(TDriver &drv);
    // Reads the answering device and shows it in the caption. False when the check must stop.
    bool ReadDevice(TDriver &drv);
    void ShowDeviceCaption();
    // False (said and reported) for a device that must not be flashed.
    bool DeviceCanBeFlashed(TDriver &drv);
    // Says that the device did not answer, and reports it. True when the DFU tool lists a device
    // in DFU mode, which the message then names.
    bool ReportNoAnswer(TDriver &drv);
    // A register left in DFU mode: whether the DFU tool lists one (its serials in FDfuSerials).
    bool DfuDeviceListed();
    // Offers to finish the unfinished flash of serial (empty: as RecoverDevice picks) and runs it.
    TRecovery FinishUnfinishedUpdate(const QString &serial);
    QString HistoryPath() const;
    // The package of an unfinished update loaded as this run's package: the loaded one when it is
    // the same, else the verified cache's copy, the package file given, or a file the user picks.
    bool UseRecordedPackage(const THistoryRecord &record);
    bool LoadPackageFile(const QString &file, const QString &url, const QString &sha256);
    // Tells that the image was not written and the register may wait in DFU mode, and how to finish.
    void TellFirmwareNotWritten(const TFWRule &rule);
    void TellFlash();
    void FinishCheck(TDriver &drv);
    // The install result the check's closing report gives.
    ostrel::TInstallResult CheckResult() const;
    // On each read of the register, before its update cycle: the plan on the first read, told to
    // the events and the log window. False (said and reported) when the identity was already met
    // in this check, so the rules go round; false too once the plan is told when only it was asked.
    bool PassesGoOn(TDriver &drv);
    void TellPlan(const TUpdatePlan &plan);
    // The install-result report of the device read last, against what before held.
    void ReportDeviceResult(TDriver &drv, const TECRFwInfo &before, const QString &description,
                            ostrel::TInstallResult result);
    void ReportInstallResult(const ostrel::TInstallReport &report);

    // One pass over the rules: the bootloader's, then the firmware's. True when the device is to
    // be read and checked again.
    bool RunUpdateStep();
    TStepResult RunRuleStep(int level);
    // Flashes the rule at FRuleIndex and verifies it, with its step's events and report.
    TStepResult FlashAndVerify(int level);
    bool AskToUpdate();
    void ReportRuleStep(int level, const TFWRule &rule, bool ok);
    bool MatchRule(int level);
    bool VerifyFlashResult();

    // The flash routes.
    bool FlashDevice();
    bool StartXModemUpdate();
    void TimerTimer();
    // Sleeps 50 ms at a time while the XModem timer runs, polling it every 500 ms.
    void WaitForTimer();
    bool FlashDeviceDfu(const TFWRule &rule);
    // Everything the flash needs is checked while the device still runs its firmware: once in
    // DFU mode it stays there until something is written. toolPath: the DFU tool to run.
    bool PrepareDfuFlash(const TFWRule &rule, const QString &image, QString &toolPath);
    bool EnterDfuMode(const TFWRule &rule);
    // Writes the image under the "Прошивка" window; false when the tool failed.
    bool WriteImage(const QString &tool, const QString &image);
    void WaitForRestart(const TFWRule &rule);
    // The device came back with the serial it had, set up again when it asked for it.
    bool TakeBackRestartedDevice(const TFWRule &rule);
    bool SetUpFlashedDevice(const TFWRule &rule);
    // One run of the DFU tool under its time-out. False (the window closed and the user told what
    // to do with a register left in DFU mode) when the tool hung or could not start.
    bool RunDfuTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString &output,
                    TShownWindow &window);
    TShownWindow ShowRebootWindow(const QString &caption, int maximum);
    TShownWindow ShowBusyWindow(const QString &caption);
    void ApplyUpdateTables(const TFWRule &rule);
    // Sleeps in 50 ms ticks until more than waitMs have passed, moving the reboot window's bar
    // and letting the windows work on each tick.
    void WaitWithProgress(int waitMs, int maximum);
    TDfuTool ToolPath() const;
    // Reports go out only while reporting is on and the reporter exists.
    bool Reporting() const;
    QString ProgramFolder() const;
    // The settings tables around a flash: the device's lock, the backup that must be complete
    // before the flash starts, and the restore that must be complete before the step counts.
    bool LockConnection(const TDriver &drv);
    void RestoreTablesLocked();
    bool LockDevice();
    // Holds the lock file for the rest of the check; false (busyText shown) when another run has it.
    bool HoldLock(const QString &path, const QString &busyText);
    bool OfferPendingBackup();
    bool BackUpTables();
    bool RestoreBackedUpTables();
    // Tells the user why the backup taken before the flash is kept; what follows the serial.
    void TellBackupPending(const QString &what);
    // Resets a device that came back asking for it and gives it today's date and time.
    bool ResetRestartedDevice(TDriver &drv);

    TContext &FContext;
    TTableOperations FTables; // keeps the last mismatch for its report
    IMainView &FView;
    TWorkflowOptions FOptions;
    // The window's state, named as the window names it.
    bool FOneUpdate = false;
    ostrel::TInstallResult FFailRes = ostrel::TInstallResult::Successful;
    QString FLastCaption;
    std::unique_ptr<ostrel::TOstrelLogger> FLogger;
    QString FTempPath;
    bool FFirstStep = false;
    bool FNoUpdDialog = false;
    bool FRefuseUpdate = false;
    int FRuleIndex = -1;
    QString FSerial;
    TECRFwInfo FECRData;
    TECRFwInfo FNewECRInfo;
    TECRFwInfo FFirstECRINFO;
    TFWRules FRules;
    QString FPackageUrl; // the chosen package's address, for the run's events
    QString FPackageSha256; // the loaded package's digest, so a recovery can tell it is the same
    THistoryFlash FFlash; // the flash under way, as the history records it
    bool FResumingFlash = false; // the register is already in DFU mode, its backup pending
    bool FDownloadUnconfirmed = false; // the DFU tool's output lacked "DONE"
    QStringList FDfuSerials; // serials the DFU tool's last list named
    bool FDeviceSeen = false; // a device answered during this check
    bool FInfoFileIsLoaded = false;
    std::unique_ptr<TTrustedSource> FTrust; // the maker's signatures, when his key is configured
    std::unique_ptr<IVisualLog> FVLog; // the log window, opened for the authenticity line
    bool FNetLogEnabled = false;
    bool FTimerEnabled = false;
    quint64 FTimerDue = 0;
    int FRebootPosition = 1;
    QString FPromptTitle; // the prompt keeps its last title for rules of other levels
    bool FNoAnswerSeen = false;
    TCheckOutcome FLastOutcome = TCheckOutcome::None;
    std::vector<std::unique_ptr<TDeviceLock>> FDeviceLocks; // held while a check runs
    bool FPendingOffered = false;
    TPassChain FPassChain; // the identities this check has been through
};

} // namespace tessaro
