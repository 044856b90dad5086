#pragma once

#include "app/runevents.h"

namespace tessaro {

class ILog;

// Writes the run's events into the diagnostics log, one line each. Addresses are written as
// DisplayUrl shows them, so no credential in an address reaches the log.
class TRunLog : public IRunEvents
{
public:
    explicit TRunLog(ILog &log)
        : FLog(log)
    { }

    void CatalogueRead(const QString &url) override;
    void PackageLoaded(const QString &url, const QString &sha256) override;
    void PackageAuthenticity(const QString &authenticity) override;
    void CheckStarted(const QString &method) override;
    void DeviceIdentified(const TRunDevice &device) override;
    void PlanMade(const TUpdatePlan &plan) override;
    void PromptAnswered(const QString &question, bool accepted) override;
    void StepStarted(const QString &step) override;
    void StepEnded(const QString &step, bool ok) override;
    void MessageShown(TMsgKind kind, const QString &text) override;
    void BackupWritten(const QString &path) override;
    void FlashChanged(const THistoryFlash &flash) override;
    void CheckEnded(TCheckOutcome outcome, const TRunDevice &after) override;

private:
    ILog &FLog;
};

// "serial S, model M, name N, firmware F build B date D, bootloader L"
QString DeviceLogText(const TRunDevice &device);

} // namespace tessaro
