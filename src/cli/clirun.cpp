#include "clirun.h"

#include "app/runrecording.h"
#include "cli/cachecommand.h"
#include "cli/clioptions.h"
#include "cli/clitasks.h"
#include "cli/historycommand.h"
#include "cli/jsonevents.h"
#include "cli/terminalui.h"
#include "device/virtual/virtualdevices.h"
#include "telemetry/telemetrysettings.h"
#include "util/settings.h"

#include <optional>

namespace tessaro {
namespace {

// The options that stand for settings take their place for this run.
void ApplyRunSettings(const TCliOptions &options)
{
    if (options.RegistryUrl)
        SetProgramSettingForRun(telemetry::RegistryUrlKey, *options.RegistryUrl);
    if (options.CaFile)
        SetProgramSettingForRun(telemetry::CaFileKey, *options.CaFile);
}

TTerminalUserInterface::TOptions TerminalOptions(const TCliOptions &options)
{
    TTerminalUserInterface::TOptions terminal;
    terminal.AssumeYes = options.AssumeYes;
    terminal.Package = options.Package;
    terminal.Device = options.Device;
    return terminal;
}

// Puts the process-wide user interface back on every way out.
class TUserInterfaceScope
{
public:
    explicit TUserInterfaceScope(IUserInterface &ui)
        : FPrevious(SetUserInterface(&ui))
    { }
    ~TUserInterfaceScope() { SetUserInterface(FPrevious); }
    TUserInterfaceScope(const TUserInterfaceScope &) = delete;
    TUserInterfaceScope &operator=(const TUserInterfaceScope &) = delete;

private:
    IUserInterface *FPrevious;
};

int Run(const TCliOptions &options, QTextStream &out, QTextStream &err, QTextStream &in)
{
    if (options.Command == TCliCommand::Cache)
        return RunCacheCommand(options.CacheTask, out, err);
    if (options.Command == TCliCommand::History)
        return RunHistoryCommand(options, out, err);
    ApplyRunSettings(options);
    virt::InstallVirtualDriver();
    // With --json standard output carries the events and nothing else.
    TTerminalUserInterface terminal(TerminalOptions(options), options.Json ? err : out, err, in);
    TRunRecording recording(terminal);
    std::optional<TJsonEventWriter> events;
    if (options.Json) {
        events.emplace(out);
        recording.Add(&*events);
    }
    IUserInterface &ui = recording.Ui();
    const TUserInterfaceScope scope(ui);
    const int status = options.Command == TCliCommand::Tables ? RunTablesTask(options, ui)
                                                              : RunUpdateTask(options, ui, recording.Events());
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
