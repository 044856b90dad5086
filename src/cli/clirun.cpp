#include "clirun.h"

#include "app/run.h"
#include "cli/alldevices.h"
#include "cli/cachecommand.h"
#include "cli/clioptions.h"
#include "cli/clitasks.h"
#include "cli/historycommand.h"
#include "cli/jsonevents.h"
#include "cli/plancommand.h"
#include "cli/recovercommand.h"
#include "cli/terminalui.h"
#include "device/virtual/virtualbackend.h"
#include "log/logfile.h"
#include "package/packagecache.h"
#include "tessaro/version.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/displaytext.h"
#include "util/settings.h"

#include <optional>

namespace tessaro {
namespace {

// What the run does, without any option's value: a value may be an address with a credential.
QString CommandText(const TCliOptions &options)
{
    const QString devices = options.AllDevices ? QStringLiteral(", all devices") : QString();
    switch (options.Command) {
    case TCliCommand::Tables:
        return QStringLiteral("tables ") + options.TablesTask;
    case TCliCommand::Cache:
        return QStringLiteral("cache ") + options.CacheTask;
    case TCliCommand::History:
        return options.Certificate ? QStringLiteral("history, certificate") : QStringLiteral("history");
    case TCliCommand::Recover:
        return QStringLiteral("recover");
    case TCliCommand::Plan:
        return QStringLiteral("plan") + devices;
    case TCliCommand::Update:
        break;
    }
    return QStringLiteral("update") + devices;
}

TTerminalUserInterface::TOptions TerminalOptions(const TCliOptions &options)
{
    TTerminalUserInterface::TOptions terminal;
    terminal.AssumeYes = options.AssumeYes;
    terminal.Package = options.Package;
    terminal.Device = options.Device;
    return terminal;
}

// The one set-up of every command: the terminal's port, the driver and the clock it chooses, the
// diagnostics log (from --log or the settings, its lines on standard error with --verbose) and
// the history.
TRunSetup CliRunSetup(const TCliOptions &options, TTerminalUserInterface &terminal, virt::TVirtualDriver &driver,
                      QTextStream &err)
{
    TRunSetup setup {
        .Ui = terminal,
        .Clock = driver.Clock(),
        .Settings = ProcessSettings(),
        .Log = LogFile(),
        .Driver = driver.Factory(),
        .LogFile = options.LogFile,
        .LogUnwritable
        = [&err](const QString &warning) { err << "Предупреждение: " << TerminalText(warning) << Qt::endl; },
        .StartLine = QStringLiteral("tessaro-cli %1: %2").arg(QLatin1String(TessaroVersion), CommandText(options)),
        // A plan tells what would be done; the history holds what was.
        .KeepHistory = options.Command != TCliCommand::Plan,
    };
    if (options.Verbose)
        setup.Echo = [&err](const QString &line) {
            err << line << Qt::endl;
        };
    return setup;
}

int RunCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, QTextStream &in,
               TJsonEventWriter *events)
{
    // With --json standard output carries the events and nothing else.
    QTextStream &said = events ? err : out;
    TTerminalUserInterface terminal(TerminalOptions(options), said, err, in);
    // The driver of this platform, the virtual register, and the clock the run goes by.
    virt::TVirtualDriver driver(Clock());
    TRun run(CliRunSetup(options, terminal, driver, err));
    if (events)
        run.Add(events);
    TDeviceContext &context = run.Context();
    switch (options.Command) {
    case TCliCommand::History:
        return run.Finish(RunHistoryCommand(options, out, err, events));
    case TCliCommand::Cache: {
        TPackageCache cache(DefaultCacheFolder(), CacheMaxBytes(context.Settings), terminal);
        return run.Finish(RunCacheCommand(cache, options.CacheTask, out, err, events));
    }
    case TCliCommand::Plan:
        return run.Finish(RunPlanCommand(options, run, terminal, said, events));
    case TCliCommand::Tables:
        return run.Finish(RunTablesTask(options, context));
    case TCliCommand::Recover:
        return run.Finish(RunRecoverTask(options, context, run.Events()));
    case TCliCommand::Update:
        break;
    }
    return run.Finish(options.AllDevices ? RunAllDevicesTask(options, context, run.Recording(), terminal, said, events)
                                         : RunUpdateTask(options, context, run.Events()));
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
