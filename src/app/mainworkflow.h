#pragma once

#include "app/checkstate.h"
#include "app/execproc.h"
#include "app/exitstatus.h"
#include "app/mainview.h"
#include "app/scopeguard.h"
#include "app/updatehistory.h"
#include "app/updateplan.h"
#include "device/devicecontext.h"
#include "package/fwrules.h"
#include "tables/tablesutils.h"
#include "telemetry/installreport.h"
#include "util/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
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

// The failed steps and refusals are reported with the same numbers.
static_assert(int(TCheckOutcome::BootloaderFailed) == int(ostrel::TInstallResult::FailLoaderInstall)
              && int(TCheckOutcome::FirmwareFailed) == int(ostrel::TInstallResult::FailFirmwareInstall)
              && int(TCheckOutcome::Unsupported) == int(ostrel::TInstallResult::UnsupportedDevice)
              && int(TCheckOutcome::NoAnswer) == int(ostrel::TInstallResult::KkmNotRespond)
              && int(TCheckOutcome::WrongMode) == int(ostrel::TInstallResult::ShiftNotClosed));

// Where the workflow finds its inputs; empty fields take the program's defaults.
struct TWorkflowOptions
{
    QString CatalogueUrl; // default: the "CatalogueURL" setting, else the maker's address
    QString ProgramFolder; // where "url.txt" is looked for; default: the executable's folder
    QString ExecutablePath; // whose version the caption shows; default: the running program
    QString PackageFile; // a package on disk: no catalogue is read and nothing is downloaded
    QString PackageFileUrl; // where that file was downloaded from, when another run fetched it for this one
    IRunEvents *Events = nullptr; // told what happens (the history, JSON output); none by default
    QString HistoryFile; // where an unfinished update is looked up; default: the user's history
    // The check stops where its first prompt would be, once it has told the plan: nothing is
    // written to the register.
    bool PlanOnly = false;
    // Given for this run by the front end, over the settings: the maker's root.json, the endpoint
    // registry's address and an extra CA file for the support services.
    std::optional<QString> TrustRoot;
    std::optional<QString> RegistryUrl;
    std::optional<QString> CaFile;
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
    TMainWorkflow(TDeviceContext &context, IMainView &view, TWorkflowOptions options = {});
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

    // The run's one log window (the package's authenticity, the plan, a refused close), opened
    // at its first line.
    IVisualLog &VisualLog();

    bool PackageLoaded() const { return FInfoFileIsLoaded; }
    const QString &PackageFolder() const { return FTempPath; }
    const TFWRules &Rules() const { return FRules; }
    // Reporting is on for this run (no "NOLOG" argument and the reporter started).
    bool NetLogEnabled() const { return FNetLogEnabled; }
    // The device as the last check's last verification read it.
    const TECRFwInfo &NewDeviceInfo() const { return FLastCheck.NewDeviceInfo; }
    // The failed step of the last check, Successful when none failed.
    ostrel::TInstallResult LastFailure() const { return FLastCheck.FailRes; }
    // A flash of the last check went through to its verification.
    bool OneUpdate() const { return FLastCheck.OneUpdate; }
    // An XModem transfer of the check under way is being polled.
    bool TimerEnabled() const;
    TCheckOutcome LastOutcome() const { return FLastCheck.Outcome; }

private:
    // How one rule's step of an update pass ended.
    // Stopped: the user did not accept flashing over a backup that did not match.
    enum class TStepResult { NoRule, Declined, Verified, NotVerified, FlashFailed, Stopped };
    // What a check leaves for the front ends once it is over.
    struct TCheckResult
    {
        TCheckOutcome Outcome = TCheckOutcome::None;
        TECRFwInfo NewDeviceInfo;
        bool OneUpdate = false;
        ostrel::TInstallResult FailRes = ostrel::TInstallResult::Successful;
    };

    IRunEvents &Events() const;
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
    // The maker's server could not be reached: the whole run works from what was verified before.
    bool Offline() const;
    // True when the package's rules were read; says why not otherwise.
    bool ReadRules();
    // The package is unusable from now on: its folder goes, and nothing is read from it again.
    void DiscardPackage();
    // A check or flash needs the package's own folder; without it nothing may be resolved.
    bool PackageReady() const;

    // The device check, step by step. A check (or a recovery) runs on its own state, made by
    // BeginCheck and handed back by EndCheck, which keeps what the front ends read afterwards.
    void BeginCheck(TCheckState &check);
    void EndCheck(const TCheckState &check);
    // One check (or recovery) from its opening steps to its end, on its own state. Open() takes
    // the steps both start with: the check button disabled, the run's events told that it started,
    // the device chosen and its connection locked before anything talks to it. On the way out the
    // events are told how it ended, the button is enabled again and EndCheck keeps the result.
    class TCheckRun
    {
    public:
        TCheckRun(TMainWorkflow &workflow, TCheckState &check);
        ~TCheckRun();
        TCheckRun(const TCheckRun &) = delete;
        TCheckRun &operator=(const TCheckRun &) = delete;
        // False (the check's outcome says why) when no device was chosen or another run holds
        // its connection.
        bool Open(const QString &method);
        TDriver &Driver() const { return *FDriver; }

    private:
        TMainWorkflow &FWorkflow;
        TCheckState &FCheck;
        TDriver *FDriver = nullptr;
        bool FButtonDisabled = false;
        bool FStarted = false;
    };
    // The state of the check under way; only called while one runs.
    TCheckState &Check() const;
    // Releases the check's locks and tells the run's events how it ended.
    void TellCheckEnded(TCheckState &check);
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
    // A register left in DFU mode: whether the DFU tool lists one (its serials in the check's DfuSerials).
    bool DfuDeviceListed();
    // Offers to finish the unfinished flash of serial (empty: as RecoverDevice picks) and runs it.
    TRecovery FinishUnfinishedUpdate(const QString &serial);
    QString HistoryPath() const;
    // The package of an unfinished update loaded as this run's package: the loaded one when it is
    // the same, else the verified cache's copy, the package file given, or a file the user picks.
    bool UseRecordedPackage(const THistoryRecord &record);
    bool LoadPackageFile(const QString &file, const QString &url, const QString &sha256);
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
    // Flashes the rule at the check's rule index and verifies it, with its step's events and report.
    TStepResult FlashAndVerify(int level);
    bool AskToUpdate();
    void ReportRuleStep(int level, const TFWRule &rule, bool ok);
    bool MatchRule(int level);
    bool VerifyFlashResult(const TFWRule &rule);

    TDfuTool ToolPath() const;
    // Reports go out only while reporting is on and the reporter exists.
    bool Reporting() const;
    QString ProgramFolder() const;
    // The device's locks, held in locks until their owner lets them go: the connection's before
    // anything talks to the device, the serial's once it is read. False (busyText shown) when
    // another run holds one.
    bool LockConnection(const TDriver &drv, TDeviceLocks &locks);
    // The tables restored as the terminal's "tables restore" does: the copy an unfinished update
    // kept when the user takes it, else the backup; with the connection's and the register's locks.
    void RestoreTablesLocked();
    // A backup file the user chooses, also one of another serial (a register whose serial changed).
    void RestoreChosenTablesLocked();
    // Runs restore with the locks a write to the register's tables needs, given its serial.
    void WithTablesLocked(const std::function<void(const QString &serial)> &restore);
    bool LockDevice();
    bool HoldLock(TDeviceLocks &locks, const QString &path, const QString &busyText);
    bool OfferPendingBackup();

    TDeviceContext &FContext;
    TTableOperations FTables; // keeps the last mismatch for its report
    IMainView &FView;
    TWorkflowOptions FOptions;
    // The run's state, named as the window names it; what belongs to one check is in FCheck.
    std::unique_ptr<ostrel::TOstrelLogger> FLogger;
    TProgramSettings FReportSettings; // what the reporter reads: the context's, with the run's addresses over them
    QString FTempPath;
    TFWRules FRules;
    QString FPackageSha256; // the loaded package's digest, so a recovery can tell it is the same
    bool FInfoFileIsLoaded = false;
    std::unique_ptr<TTrustedSource> FTrust; // the maker's signatures, when his key is configured
    std::unique_ptr<IVisualLog> FVLog; // see VisualLog()
    bool FNetLogEnabled = false;
    QString FPromptTitle; // the prompt keeps its last title for rules of other levels
    TCheckState *FCheck = nullptr; // the check under way, none between checks
    TCheckResult FLastCheck;
};

} // namespace tessaro
