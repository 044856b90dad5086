#include "clirun.h"

#include "app/runlog.h"
#include "app/runrecording.h"
#include "app/scopeguard.h"
#include "cli/alldevices.h"
#include "cli/cachecommand.h"
#include "cli/clioptions.h"
#include "cli/clitasks.h"
#include "cli/historycommand.h"
#include "cli/jsonevents.h"
#include "cli/plancommand.h"
#include "cli/recovercommand.h"
#include "cli/terminalui.h"
#include "device/untdriver.h"
#include "device/virtual/virtualbackend.h"
#include "log/logfile.h"
#include "log/logsettings.h"
#include "package/packagecache.h"
#include "package/trustedfetch.h"
#include "telemetry/telemetrysettings.h"
#include "tessaro/version.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/displaytext.h"
#include "util/settings.h"

#include <optional>

namespace tessaro {
namespace {

// The options that stand for settings take their place for this run.
void ApplyRunSettings(const TCliOptions &options, TProgramSettings &settings)
{
    if (options.RegistryUrl)
        settings.SetForRun(telemetry::RegistryUrlKey, *options.RegistryUrl);
    if (options.CaFile)
        settings.SetForRun(telemetry::CaFileKey, *options.CaFile);
    if (options.TrustRoot)
        settings.SetForRun(TrustRootFileKey, *options.TrustRoot);
}

// The diagnostics log of one run: turned on from --log or the settings, its lines on standard
// error with --verbose, a file that cannot be written told once; all of it undone at the end, as
// the log is the process's own.
class TRunLogging
{
public:
    TRunLogging(TLogFile &log, const TProgramSettings &settings, const TCliOptions &options, QTextStream &err)
        : FLog(log)
    {
        const bool on = ApplyLogSettings(log, settings, options.LogFile);
        if (options.Verbose)
            log.SetEcho([&err](const QString &line) { err << line << Qt::endl; });
        log.SetWriteFailed([&err, file = log.FileName()](const QString &reason) {
            err << "Предупреждение: " << TerminalText(LogUnwritableText(file, reason)) << Qt::endl;
        });
        if (on || options.Verbose)
            log.Info(QStringLiteral("tessaro-cli %1: %2").arg(QLatin1String(TessaroVersion), CommandText(options)));
    }
    ~TRunLogging()
    {
        FLog.SetEcho({});
        FLog.SetWriteFailed({});
        FLog.SetEnabled(false);
        FLog.SetFileName({});
    }
    TRunLogging(const TRunLogging &) = delete;
    TRunLogging &operator=(const TRunLogging &) = delete;

private:
    // What the run does, without any option's value: a value may be an address with a credential.
    static QString CommandText(const TCliOptions &options)
    {
        switch (options.Command) {
        case TCliCommand::Tables:
            return QStringLiteral("tables ") + options.TablesTask;
        case TCliCommand::Recover:
            return QStringLiteral("recover");
        default:
            return options.AllDevices ? QStringLiteral("update, all devices") : QStringLiteral("update");
        }
    }

    TLogFile &FLog;
};

TTerminalUserInterface::TOptions TerminalOptions(const TCliOptions &options)
{
    TTerminalUserInterface::TOptions terminal;
    terminal.AssumeYes = options.AssumeYes;
    terminal.Package = options.Package;
    terminal.Device = options.Device;
    return terminal;
}

int RunCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, QTextStream &in,
               TJsonEventWriter *events)
{
    if (options.Command == TCliCommand::History)
        return RunHistoryCommand(options, out, err, events);
    TProgramSettings &settings = ProcessSettings();
    ApplyRunSettings(options, settings);
    // With --json standard output carries the events and nothing else.
    TTerminalUserInterface terminal(TerminalOptions(options), events ? err : out, err, in);
    if (options.Command == TCliCommand::Cache) {
        TPackageCache cache(DefaultCacheFolder(), CacheMaxBytes(settings), terminal);
        return RunCacheCommand(cache, options.CacheTask, out, err, events);
    }
    if (options.Command == TCliCommand::Plan)
        return RunPlanCommand(options, terminal, out, events);
    TRunRecording recording(terminal, {}, HistoryMaxBytes(settings));
    if (events)
        recording.Add(events);
    TDriverHost driver(virt::VirtualDriverFactory(Clock()), Clock());
    TContext context {recording.Ui(), Clock(), settings, LogFile(), driver};
    const TRunLogging logging(context.Log, settings, options, err);
    TRunLog runLog(context.Log);
    recording.Add(&runLog);
    driver.SetLog(&context.Log);
    const int status = options.Command == TCliCommand::Tables ? RunTablesTask(options, context)
        : options.Command == TCliCommand::Recover             ? RunRecoverTask(options, context, recording.Events())
        : options.AllDevices ? RunAllDevicesTask(options, context, recording, terminal, events ? err : out, events)
                             : RunUpdateTask(options, context, recording.Events());
    context.Log.Info(QStringLiteral("exit status %1").arg(status));
    recording.Remove(&runLog);
    return status;
}

int Run(const TCliOptions &options, QTextStream &out, QTextStream &err, QTextStream &in)
{
    std::optional<TJsonEventWriter> events;
    if (options.Json)
        events.emplace(out);
    const int status = RunCommand(options, out, err, in, events ? &*events : nullptr);
    if (events)
        events->Exit(status);
    return status;
}

} // namespace

int RunCli(const QStringList &arguments, QTextStream &out, QTextStream &err, QTextStream &in)
{
    const std::variant<TCliOptions, int> parsed = ParseCliOptions(arguments, out, err);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    return Run(std::get<TCliOptions>(parsed), out, err, in);
}

} // namespace tessaro
