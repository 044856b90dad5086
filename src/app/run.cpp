/*
 * Builds one run from a TRunSetup and takes it down again. The constructor turns the process's log
 * on from the settings and hooks the run log into the recording and the driver. The destructor
 * undoes each of these steps.
 */
#include "run.h"

#include "app/updatehistory.h"
#include "log/logfile.h"
#include "log/logsettings.h"

namespace tessaro {

TRun::TRun(TRunSetup setup)
    : FLog(setup.Log)
    , FRecording(setup.Ui, setup.HistoryFile, HistoryMaxBytes(setup.Settings), setup.KeepHistory, &setup.Clock)
    , FDriver(std::move(setup.Driver), setup.Clock)
    , FContext(FRecording.Ui(), setup.Clock, setup.Settings, setup.Log, FDriver)
    , FRunLog(setup.Log)
{
    const bool on = ApplyLogSettings(FLog, setup.Settings, setup.LogFile);
    if (setup.Echo)
        FLog.SetEcho(setup.Echo);
    FLog.SetWriteFailed([this, tell = std::move(setup.LogUnwritable)](const QString &reason) {
        const QString warning = LogUnwritableText(FLog.FileName(), reason);
        // Only the first warning is kept for LogProblem; every warning still goes to tell.
        if (FLogProblem.isEmpty())
            FLogProblem = warning;
        if (tell)
            tell(warning);
    });
    if ((on || setup.Echo) && !setup.StartLine.isEmpty())
        FLog.Info(setup.StartLine);
    FRecording.Add(&FRunLog);
    FDriver.SetLog(&FLog);
}

TRun::~TRun()
{
    FRecording.Remove(&FRunLog);
    FDriver.SetLog(nullptr);
    // The log is the process's own: the next run starts from its settings again.
    FLog.SetEcho({});
    FLog.SetWriteFailed({});
    FLog.SetEnabled(false);
    FLog.SetFileName({});
}

int TRun::Finish(int status)
{
    FLog.Info(QStringLiteral("exit status %1").arg(status));
    return status;
}

} // namespace tessaro
