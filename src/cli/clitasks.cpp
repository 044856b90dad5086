#include "clitasks.h"

#include "app/historyrecorder.h"
#include "app/mainworkflow.h"
#include "app/pendingbackup.h"
#include "device/logicaldevices.h"
#include "device/untdriver.h"
#include "tables/devicelock.h"
#include "tables/tablesutils.h"
#include "util/context.h"
#include "util/errorboundary.h"
#include "util/errors.h"
#include "util/uiport.h"

#include <optional>

namespace tessaro {
namespace {

class TCliView : public IMainView
{
public:
    explicit TCliView(int method)
        : FMethod(method)
    { }
    int MethodIndex() const override { return FMethod; }
    void SetCheckButtonEnabled(bool) override { }
    void SetMethodControlsEnabled(bool) override { }
    void RequestClose() override { CloseRequested = true; }
    bool CloseRequested = false;

private:
    int FMethod;
};

// The task on a locked device, its result shown; true when it fully succeeded.
bool TablesTask(TTableOperations &tables, const QString &task, const QString &serial, const QString &fromFile,
                IUserInterface &ui)
{
    if (task == QStringLiteral("save")) {
        if (!tables.Save())
            return false;
        ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables saved."));
        return true;
    }
    if (task == QStringLiteral("verify")) {
        const bool same = tables.Verify();
        if (same)
            ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables match the backup."));
        else
            ui.ShowMessage(TMsgKind::Error, tables.VerifyErrorText());
        return same;
    }
    const bool restored = RestoreTablesOf(tables, serial, fromFile, ui);
    if (restored)
        ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables restored."));
    return restored;
}

// The --device number checked against the logical devices: nothing when it names one (or none
// was given, or the driver cannot count them: the choice that follows then fails on its own),
// else the exit status after saying why. A number past the list must never fall back to a
// register the user did not name.
std::optional<int> CheckDeviceNumber(const TCliOptions &options, TDeviceContext &context)
{
    if (options.Device < 0)
        return std::nullopt;
    TDriver &drv = context.Driver.Get();
    if (drv.GetCountLD() != 0)
        return std::nullopt;
    const int count = std::max(0, drv.LDCount);
    if (options.Device < count)
        return std::nullopt;
    context.Ui.ShowMessage(TMsgKind::Error,
                           count == 0
                               ? QStringLiteral("Логического устройства с номером %1 нет: логические устройства "
                                                "не настроены.")
                                     .arg(options.Device)
                               : QStringLiteral("Логического устройства с номером %1 нет: настроено устройств: %2 "
                                                "(номера от 0 до %3).")
                                     .arg(options.Device)
                                     .arg(count)
                                     .arg(count - 1));
    return int(TExitStatus::NoSuchDevice);
}

// Makes the register the task is for the driver's active one, as the update's check does: the
// --device row, or the user's choice when several are registered. Nothing when it is active, else
// the exit status.
std::optional<int> ChooseTaskDevice(const TCliOptions &options, TDeviceContext &context)
{
    if (const auto status = CheckDeviceNumber(options, context))
        return status;
    TDriver &drv = context.Driver.Get();
    if (drv.GetCountLD() != 0) {
        context.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось получить список логических устройств."));
        return int(TExitStatus::TablesFailed);
    }
    if (options.Device < 0 && drv.LDCount <= 1)
        return std::nullopt;
    if (!SelectLogicalDevice(context.Ui, drv))
        return int(TExitStatus::Cancelled);
    return std::nullopt;
}

} // namespace

int RunTablesTask(const TCliOptions &options, TDeviceContext &context)
{
    IUserInterface &ui = context.Ui;
    std::optional<int> chosen;
    if (!RunGuarded(ui, [&] { chosen = ChooseTaskDevice(options, context); }))
        return int(TExitStatus::TablesFailed); // never on a register nobody chose
    if (chosen)
        return *chosen;
    TTableOperations tables(context);
    bool ok = false;
    bool busy = false;
    std::unique_ptr<TDeviceLock> connectionLock, lock; // held to the end of the task
    RunGuarded(ui, [&] {
        // The connection first, before anything talks to the device.
        const QString connection = ActiveConnection(context.Driver.Get());
        if (!connection.isEmpty()) {
            connectionLock = TDeviceLock::TryAcquireConnection(connection);
            if (!connectionLock) {
                busy = true;
                ui.ShowMessage(TMsgKind::Error, ConnectionBusyText(connection));
                return;
            }
        }
        const QString serial = ReadECRSerial(context.Driver.Get());
        lock = TDeviceLock::TryAcquire(serial);
        if (!lock) {
            busy = true;
            ui.ShowMessage(TMsgKind::Error, DeviceBusyText(serial));
            return;
        }
        ok = TablesTask(tables, options.TablesTask, serial, options.FromFile, ui);
    });
    if (busy)
        return int(TExitStatus::DeviceBusy);
    return ok ? 0 : int(TExitStatus::TablesFailed);
}

TWorkflowOptions WorkflowOptions(const TCliOptions &options, IRunEvents &events)
{
    TWorkflowOptions workflow;
    workflow.CatalogueUrl = options.CatalogueUrl;
    workflow.PackageFile = options.PackageFile;
    workflow.PackageFileUrl = options.PackageFileUrl;
    workflow.Events = &events;
    workflow.PlanOnly = options.Command == TCliCommand::Plan;
    workflow.TrustRoot = options.TrustRoot;
    workflow.RegistryUrl = options.RegistryUrl;
    workflow.CaFile = options.CaFile;
    return workflow;
}

int RunUpdateTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events)
{
    return RunUpdateTask(options, context, events, [&](TMainWorkflow &workflow) {
        RunGuarded(context.Ui, [&] { workflow.CheckConnectButtonClick(); });
        return OutcomeExitStatus(workflow.LastOutcome());
    });
}

int RunUpdateTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events,
                  const std::function<int(TMainWorkflow &workflow)> &checks)
{
    IUserInterface &ui = context.Ui;
    // Checked before the catalogue and the package: a wrong number needs no download to be told.
    std::optional<int> noDevice;
    if (!RunGuarded(ui, [&] { noDevice = CheckDeviceNumber(options, context); }))
        return int(TExitStatus::Error);
    if (noDevice)
        return *noDevice;
    TCliView view(options.XModem ? 1 : 0);
    TMainWorkflow workflow(context, view, WorkflowOptions(options, events));
    // Only the flag turns reporting off: an option's value (a package or file name) may well
    // contain "nolog" and must not.
    const QStringList arguments = options.NoLog ? QStringList {QStringLiteral("NOLOG")} : QStringList {};

    bool created = false;
    RunGuarded(ui, [&] { created = workflow.FormCreate(arguments); });
    if (!created)
        return int(TExitStatus::StartupFailed);
    RunGuarded(ui, [&] { workflow.FormShow(); });
    // The start-up has shown why the package is missing; without it there is nothing to check.
    int status = int(TExitStatus::PackageNotLoaded);
    if (!view.CloseRequested && workflow.PackageLoaded())
        status = checks(workflow);
    workflow.FormClose();
    return status;
}

} // namespace tessaro
