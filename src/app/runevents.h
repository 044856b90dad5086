#pragma once

#include "app/updatehistory.h"
#include "util/uiport.h"

#include <QString>
#include <vector>

namespace tessaro {

enum class TCheckOutcome;
struct TUpdatePlan;

// A register as a check found it (or left it).
struct TRunDevice
{
    QString Serial;
    QString Model;
    QString Name; // the owner's name as the register reports it
    THistoryFirmware Firmware;
    QString Inn; // the taxpayer number the register reports
};

// What happened during a run, as it happens: the update history and the terminal's JSON output
// listen to it. Every member does nothing by default so a listener takes only what it needs.
class IRunEvents
{
public:
    virtual ~IRunEvents() = default;
    virtual void CatalogueRead(const QString & /*url*/) { }
    // The package is downloaded (or taken from a file), extracted and decrypted.
    virtual void PackageLoaded(const QString & /*url*/, const QString & /*sha256*/) { }
    // How the package was vouched for: "verified" (the maker's signatures) or "unverified".
    virtual void PackageAuthenticity(const QString & /*authenticity*/) { }
    // A device check starts; method is "dfu" or "xmodem".
    virtual void CheckStarted(const QString & /*method*/) { }
    virtual void DeviceIdentified(const TRunDevice & /*device*/) { }
    // The passes the rules would take from the register as first read, before any prompt.
    virtual void PlanMade(const TUpdatePlan & /*plan*/) { }
    // A question put to the user (an update prompt or a yes/no question) and the answer given.
    virtual void PromptAnswered(const QString & /*question*/, bool /*accepted*/) { }
    // step: "backup", "bootloader", "firmware", "restore", "verify", "tables".
    virtual void StepStarted(const QString & /*step*/) { }
    virtual void StepEnded(const QString & /*step*/, bool /*ok*/) { }
    // A step that started and then did not take place (nothing was written); a listener that
    // tells only done or not sees it end as not done.
    virtual void StepSkipped(const QString &step) { StepEnded(step, false); }
    // What went wrong in a step still under way, for a person (a refused cell and the driver's
    // message, a backup that did not match); told before the step ends.
    virtual void StepDetail(const QString & /*step*/, const QString & /*detail*/) { }
    // The backup did not match the register and the user chose to flash all the same: the first
    // difference, as the question named it.
    virtual void BackupMismatchAccepted(const QString & /*mismatch*/) { }
    virtual void MessageShown(TMsgKind /*kind*/, const QString & /*text*/) { }
    // A table backup was written (or kept pending) at path.
    virtual void BackupWritten(const QString & /*path*/) { }
    // A flash started, its register entered DFU mode, or it ended: the flash as it stands now.
    virtual void FlashChanged(const THistoryFlash & /*flash*/) { }
    // The check is over: how it ended and the register as it was left (identity empty when it
    // could not be read again).
    virtual void CheckEnded(TCheckOutcome /*outcome*/, const TRunDevice & /*after*/) { }
};

// One step of a check from its start to its end; a step left by an error ends as failed.
class TEventStep
{
public:
    TEventStep(IRunEvents &events, QString name)
        : FEvents(events)
        , FName(std::move(name))
    {
        FEvents.StepStarted(FName);
    }
    ~TEventStep()
    {
        if (!FEnded)
            FEvents.StepEnded(FName, false);
    }
    TEventStep(const TEventStep &) = delete;
    TEventStep &operator=(const TEventStep &) = delete;
    // Passes ok through, so a step can end in its own return statement.
    bool End(bool ok)
    {
        FEnded = true;
        FEvents.StepEnded(FName, ok);
        return ok;
    }
    // Ends the step as failed, with what went wrong.
    bool Fail(const QString &detail)
    {
        FEvents.StepDetail(FName, detail);
        return End(false);
    }
    // Ends a step that did not take place after all, with why.
    void Skip(const QString &detail)
    {
        FEnded = true;
        FEvents.StepDetail(FName, detail);
        FEvents.StepSkipped(FName);
    }

private:
    IRunEvents &FEvents;
    QString FName;
    bool FEnded = false;
};

// Passes every event to each listener in the order they were added (not owned).
class TRunEventsHub : public IRunEvents
{
public:
    void Add(IRunEvents *listener) { FListeners.push_back(listener); }
    void Remove(IRunEvents *listener) { std::erase(FListeners, listener); }

    void CatalogueRead(const QString &url) override
    {
        Each([&](IRunEvents &l) { l.CatalogueRead(url); });
    }
    void PackageLoaded(const QString &url, const QString &sha256) override
    {
        Each([&](IRunEvents &l) { l.PackageLoaded(url, sha256); });
    }
    void PackageAuthenticity(const QString &authenticity) override
    {
        Each([&](IRunEvents &l) { l.PackageAuthenticity(authenticity); });
    }
    void CheckStarted(const QString &method) override
    {
        Each([&](IRunEvents &l) { l.CheckStarted(method); });
    }
    void DeviceIdentified(const TRunDevice &device) override
    {
        Each([&](IRunEvents &l) { l.DeviceIdentified(device); });
    }
    void PlanMade(const TUpdatePlan &plan) override
    {
        Each([&](IRunEvents &l) { l.PlanMade(plan); });
    }
    void PromptAnswered(const QString &question, bool accepted) override
    {
        Each([&](IRunEvents &l) { l.PromptAnswered(question, accepted); });
    }
    void StepStarted(const QString &step) override
    {
        Each([&](IRunEvents &l) { l.StepStarted(step); });
    }
    void StepEnded(const QString &step, bool ok) override
    {
        Each([&](IRunEvents &l) { l.StepEnded(step, ok); });
    }
    void StepSkipped(const QString &step) override
    {
        Each([&](IRunEvents &l) { l.StepSkipped(step); });
    }
    void StepDetail(const QString &step, const QString &detail) override
    {
        Each([&](IRunEvents &l) { l.StepDetail(step, detail); });
    }
    void BackupMismatchAccepted(const QString &mismatch) override
    {
        Each([&](IRunEvents &l) { l.BackupMismatchAccepted(mismatch); });
    }
    void MessageShown(TMsgKind kind, const QString &text) override
    {
        Each([&](IRunEvents &l) { l.MessageShown(kind, text); });
    }
    void BackupWritten(const QString &path) override
    {
        Each([&](IRunEvents &l) { l.BackupWritten(path); });
    }
    void FlashChanged(const THistoryFlash &flash) override
    {
        Each([&](IRunEvents &l) { l.FlashChanged(flash); });
    }
    void CheckEnded(TCheckOutcome outcome, const TRunDevice &after) override
    {
        Each([&](IRunEvents &l) { l.CheckEnded(outcome, after); });
    }

private:
    template<class F> void Each(F f)
    {
        for (IRunEvents *listener : FListeners)
            f(*listener);
    }
    std::vector<IRunEvents *> FListeners;
};

// A user-interface port that tells the events what the person was shown and answered, and
// passes everything to the port it wraps.
class TObservedUserInterface : public IUserInterface
{
public:
    TObservedUserInterface(IUserInterface &inner, IRunEvents &events)
        : FInner(inner)
        , FEvents(events)
    { }
    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &caption, const QString &text) override;
    bool ConfirmRisk(const QString &caption, const QString &text) override;
    void ProcessMessages() override { FInner.ProcessMessages(); }
    void SetCaption(const QString &caption) override { FInner.SetCaption(caption); }
    QString Caption() const override { return FInner.Caption(); }
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries) override { return FInner.ChooseFirmware(entries); }
    int ChooseLogicalDevice(const TDeviceGrid &grid) override { return FInner.ChooseLogicalDevice(grid); }
    bool ShowUpdatePrompt(const QString &title, const QString &info) override;
    void ShowUnsupportedModel() override;
    QString ChooseOpenFile(const QString &initialFolder) override { return FInner.ChooseOpenFile(initialFolder); }
    void ShowRebootProgress(const QString &caption, int minimum, int maximum, int position) override
    {
        FInner.ShowRebootProgress(caption, minimum, maximum, position);
    }
    void SetRebootProgress(int position) override { FInner.SetRebootProgress(position); }
    void HideRebootProgress() override { FInner.HideRebootProgress(); }
    void ShowBusy(TBusyWindow window, const QString &caption) override { FInner.ShowBusy(window, caption); }
    void HideBusy(TBusyWindow window) override { FInner.HideBusy(window); }
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override { return FInner.CreateProgressWindow(); }
    std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) override
    {
        return FInner.CreateVisualLog(className);
    }
    bool ShowDownloadProgress(const TDownloadProgress &progress) override
    {
        return FInner.ShowDownloadProgress(progress);
    }
    void HideDownloadProgress() override { FInner.HideDownloadProgress(); }
    QString ChooseSaveFile(const QString &caption, const QString &suggestedPath, const QString &filter) override
    {
        return FInner.ChooseSaveFile(caption, suggestedPath, filter);
    }

private:
    IUserInterface &FInner;
    IRunEvents &FEvents;
};

} // namespace tessaro
