#include "historyrecorder.h"

#include "app/mainworkflow.h"
#include "util/fileio.h"

namespace tessaro {

THistoryRecorder::THistoryRecorder(QString path, QString programVersion, std::function<void(const QString &)> warn,
                                   qint64 maxBytes)
    : FPath(std::move(path))
    , FVersion(std::move(programVersion))
    , FWarn(std::move(warn))
    , FMaxBytes(maxBytes)
{ }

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
    FOpenStep.clear();
    FRecord = THistoryRecord();
    FRecord.Method = method;
}

void THistoryRecorder::DeviceIdentified(const TRunDevice &device)
{
    FRecord.Serial = device.Serial;
    FRecord.Model = device.Model;
    FRecord.Name = device.Name;
    FRecord.Before = device.Firmware;
}

void THistoryRecorder::StepStarted(const QString &step)
{
    FOpenStep = step;
}

void THistoryRecorder::StepEnded(const QString &step, bool ok)
{
    FRecord.Steps.push_back({step, ok ? QStringLiteral("ok") : QStringLiteral("failed"), QDateTime::currentDateTime()});
    if (step == FOpenStep)
        FOpenStep.clear();
}

void THistoryRecorder::PromptAnswered(const QString &, bool accepted)
{
    if (FInCheck && !accepted)
        FRecord.Steps.push_back({QStringLiteral("prompt"), QStringLiteral("declined"), QDateTime::currentDateTime()});
}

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
    if (!FInCheck)
        return;
    FInCheck = false;
    FRecord.Time = QDateTime::currentDateTime();
    // A step an exception cut short never reported its end.
    if (!FOpenStep.isEmpty())
        FRecord.Steps.push_back({FOpenStep, QStringLiteral("failed"), FRecord.Time});
    FRecord.ProgramVersion = FVersion;
    FRecord.PackageUrl = FPackageUrl;
    FRecord.PackageSha256 = FPackageSha256;
    FRecord.Authenticity = FAuthenticity;
    if (FRecord.Serial.isEmpty())
        FRecord.Serial = after.Serial;
    FRecord.After = after.Firmware;
    FRecord.Outcome = OutcomeName(outcome);
    FRecord.ExitStatus = OutcomeExitStatus(outcome);
    FLast = FRecord;
    QString error;
    if (!AppendHistory(FPath, FRecord, &error, FMaxBytes) && !FWarned) {
        FWarned = true;
        if (FWarn)
            FWarn(error);
    }
}

} // namespace tessaro
