/*
 * Collects one check's events into a record between CheckStarted and CheckEnded, then appends it
 * to the history file at FPath and keeps a copy for LastRecord. Package details survive from one
 * check to the next, because CheckStarted resets only the record and the open steps. Open steps
 * are tracked by index, so nested steps and steps reported only at their end land on the right
 * entry.
 */
#include "historyrecorder.h"

#include "app/exitstatus.h"
#include "util/clock.h"
#include "util/fileio.h"

namespace tessaro {

THistoryRecorder::THistoryRecorder(QString path, QString programVersion, std::function<void(const QString &)> warn,
                                   qint64 maxBytes, IClock *clock)
    : FPath(std::move(path))
    , FVersion(std::move(programVersion))
    , FWarn(std::move(warn))
    , FMaxBytes(maxBytes)
    , FClock(clock)
{ }

QDateTime THistoryRecorder::Now() const
{
    // With a clock given, every time in the record follows the run's clock.
    return FClock ? FClock->Now() : QDateTime::currentDateTime();
}

void THistoryRecorder::PackageLoaded(const QString &url, const QString &sha256)
{
    FPackageUrl = url;
    FPackageSha256 = sha256;
}

void THistoryRecorder::PackageAuthenticity(const QString &authenticity)
{
    FAuthenticity = authenticity;
}

void THistoryRecorder::CheckStarted(const QString &method)
{
    FInCheck = true;
    FOpenSteps.clear();
    FRecord = THistoryRecord();
    FRecord.Method = method;
}

void THistoryRecorder::DeviceIdentified(const TRunDevice &device)
{
    FRecord.Serial = device.Serial;
    FRecord.Model = device.Model;
    FRecord.Name = device.Name;
    FRecord.Inn = device.Inn;
    FRecord.Before = device.Firmware;
}

void THistoryRecorder::StepStarted(const QString &step)
{
    // Listed when they start, so a step inside another (the backup within the flash) follows it.
    const QDateTime now = Now();
    FRecord.Steps.push_back({step, {}, now, now, {}});
    FOpenSteps.push_back(FRecord.Steps.size() - 1);
}

THistoryStep &THistoryRecorder::OpenStep(const QString &step)
{
    // Searching from the newest open step means that, when two steps of one name are open, the
    // inner one is found and ended first.
    for (auto it = FOpenSteps.rbegin(); it != FOpenSteps.rend(); ++it)
        if (FRecord.Steps[*it].Name == step)
            return FRecord.Steps[*it];
    // A step told only at its end started then.
    StepStarted(step);
    return FRecord.Steps.back();
}

void THistoryRecorder::EndStep(const QString &step, const QString &result)
{
    THistoryStep &ended = OpenStep(step);
    ended.Result = result;
    ended.Time = Now();
    // The index comes from the reference, so the exact entry is removed from the open list and not
    // just any step with the same name.
    const qsizetype index = &ended - FRecord.Steps.data();
    std::erase(FOpenSteps, index);
}

void THistoryRecorder::StepEnded(const QString &step, bool ok)
{
    EndStep(step, ok ? QStringLiteral("ok") : QStringLiteral("failed"));
}

void THistoryRecorder::StepSkipped(const QString &step)
{
    EndStep(step, QStringLiteral("skipped"));
}

void THistoryRecorder::StepDetail(const QString &step, const QString &detail)
{
    OpenStep(step).Detail = detail;
}

void THistoryRecorder::BackupMismatchAccepted(const QString &mismatch)
{
    if (FInCheck)
        FRecord.BackupMismatchAccepted = mismatch;
}

void THistoryRecorder::PromptAnswered(const QString &, bool accepted)
{
    if (FInCheck && !accepted) {
        const QDateTime now = Now();
        // A declined prompt goes in as an already finished step that never enters the open list,
        // so CheckEnded will not mark it failed.
        FRecord.Steps.push_back({QStringLiteral("prompt"), QStringLiteral("declined"), now, now, {}});
    }
}

// A non-plain message always replaces the stored one, and a plain one is kept only when none is
// stored yet: plain "A" then a warning "B" gives "B", and "B" then plain "C" still gives "B".
void THistoryRecorder::MessageShown(TMsgKind kind, const QString &text)
{
    // The last message a check shows is how it ended.
    if (FInCheck && kind != TMsgKind::Plain)
        FRecord.Message = text;
    else if (FInCheck && FRecord.Message.isEmpty())
        FRecord.Message = text;
}

void THistoryRecorder::BackupWritten(const QString &path)
{
    FRecord.BackupFile = path;
    // The digest of the file as it was written, so a copy handed on later can be checked against
    // the record.
    FRecord.BackupSha256 = FileSha256(path);
}

void THistoryRecorder::FlashChanged(const THistoryFlash &flash)
{
    if (FInCheck)
        FRecord.Flash = flash;
}

const std::optional<THistoryRecord> &THistoryRecorder::LastRecord() const
{
    return FLast;
}

void THistoryRecorder::CheckEnded(TCheckOutcome outcome, const TRunDevice &after)
{
    // Only the first CheckEnded after CheckStarted writes a record.
    if (!FInCheck)
        return;
    FInCheck = false;
    FRecord.Time = Now();
    // A step an exception cut short never reported its end.
    for (const qsizetype index : FOpenSteps) {
        FRecord.Steps[index].Result = QStringLiteral("failed");
        FRecord.Steps[index].Time = FRecord.Time;
    }
    FOpenSteps.clear();
    FRecord.ProgramVersion = FVersion;
    FRecord.PackageUrl = FPackageUrl;
    FRecord.PackageSha256 = FPackageSha256;
    FRecord.Authenticity = FAuthenticity;
    // Identity is taken from the device as found afterwards only when it was never identified;
    // Model keeps whatever was recorded.
    if (FRecord.Serial.isEmpty())
        FRecord.Serial = after.Serial;
    if (FRecord.Inn.isEmpty())
        FRecord.Inn = after.Inn;
    if (FRecord.Name.isEmpty())
        FRecord.Name = after.Name;
    FRecord.After = after.Firmware;
    FRecord.Outcome = OutcomeName(outcome);
    FRecord.ExitStatus = OutcomeExitStatus(outcome);
    // FLast is set before the append, so LastRecord holds this check even when writing fails.
    FLast = FRecord;
    QString error;
    // FWarned is never reset, so only the recorder's first failed append reaches the callback.
    if (!AppendHistory(FPath, FRecord, &error, FMaxBytes) && !FWarned) {
        FWarned = true;
        if (FWarn)
            FWarn(error);
    }
}

} // namespace tessaro
