#pragma once

#include "app/exitstatus.h"
#include "app/runevents.h"
#include "app/updatehistory.h"

#include <functional>
#include <optional>

namespace tessaro {

class IClock;

// Turns the events of each device check into one history record, appended when the check ends.
class THistoryRecorder : public IRunEvents
{
public:
    // warn is told once per recorder when the history cannot be written; the update goes on.
    // maxBytes bounds each history file (see AppendHistory). clock: the run's, whose times the
    // steps take; none: the system's time.
    THistoryRecorder(QString path, QString programVersion, std::function<void(const QString &)> warn,
                     qint64 maxBytes = DefaultHistoryMaxBytes, IClock *clock = nullptr);

    void PackageLoaded(const QString &url, const QString &sha256) override;
    void PackageAuthenticity(const QString &authenticity) override;
    void CheckStarted(const QString &method) override;
    void DeviceIdentified(const TRunDevice &device) override;
    void StepStarted(const QString &step) override;
    void StepEnded(const QString &step, bool ok) override;
    void StepSkipped(const QString &step) override;
    void StepDetail(const QString &step, const QString &detail) override;
    void BackupMismatchAccepted(const QString &mismatch) override;
    void PromptAnswered(const QString &question, bool accepted) override;
    void MessageShown(TMsgKind kind, const QString &text) override;
    void BackupWritten(const QString &path) override;
    void FlashChanged(const THistoryFlash &flash) override;
    void CheckEnded(TCheckOutcome outcome, const TRunDevice &after) override;

    // The record of the last check that ended, whether or not the history could take it.
    const std::optional<THistoryRecord> &LastRecord() const;

private:
    QDateTime Now() const;
    // The latest step of that name still under way; one told only at its end is begun here.
    THistoryStep &OpenStep(const QString &step);
    void EndStep(const QString &step, const QString &result);

    QString FPath;
    QString FVersion;
    std::function<void(const QString &)> FWarn;
    qint64 FMaxBytes;
    IClock *FClock;
    bool FWarned = false;
    bool FInCheck = false;
    QString FPackageUrl;
    QString FPackageSha256;
    QString FAuthenticity;
    THistoryRecord FRecord;
    // The steps started and not yet ended, as indices into the record's steps.
    std::vector<qsizetype> FOpenSteps;
    std::optional<THistoryRecord> FLast;
};

} // namespace tessaro
