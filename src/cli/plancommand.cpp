/*
 * Runs the update task, or the task for all devices, in plan mode with reporting turned off. When
 * there is no JSON writer, a TPlanPrinter is attached to the run's events to print each plan for
 * people. The printer remembers the last identified device, and on PlanMade it prints the plan's
 * lines, headed by that device under --all-devices.
 */
#include "plancommand.h"

#include "app/run.h"
#include "app/updateplan.h"
#include "cli/alldevices.h"
#include "cli/clioptions.h"
#include "cli/clitasks.h"
#include "cli/jsonevents.h"
#include "cli/terminalui.h"
#include "util/displaytext.h"

namespace tessaro {
namespace {

// The plan for people; under --all-devices each headed by the register it is for.
class TPlanPrinter : public IRunEvents
{
public:
    TPlanPrinter(QTextStream &out, bool headed)
        : FOut(out)
        , FHeaded(headed)
    { }
    // The heading uses the last identity told before PlanMade, so it relies on DeviceIdentified
    // coming first in each check.
    void DeviceIdentified(const TRunDevice &device) override { FDevice = device; }
    void PlanMade(const TUpdatePlan &plan) override
    {
        if (FHeaded)
            FOut << '\n'
                 << TerminalText(
                        QStringLiteral("ККТ %1 (%2, модель %3):").arg(FDevice.Serial, FDevice.Name, FDevice.Model))
                 << '\n';
        for (const QString &line : PlanLines(plan))
            FOut << TerminalText(line) << '\n';
        FOut.flush();
    }

private:
    QTextStream &FOut;
    bool FHeaded;
    TRunDevice FDevice;
};

} // namespace

int RunPlanCommand(const TCliOptions &options, TRun &run, TTerminalUserInterface &terminal, QTextStream &out,
                   TJsonEventWriter *events)
{
    TPlanPrinter printer(out, options.AllDevices);
    // The printer is attached only for human output, so under --json out never mixes plan text
    // with events.
    if (!events) // the "plan" event says it all under --json
        run.Add(&printer);
    TCliOptions plan = options;
    plan.NoLog = true; // a plan sends no report
    // The all-devices task is given the run's recording and the terminal; the single check gets
    // only the run's events.
    const int status = options.AllDevices
        ? RunAllDevicesTask(plan, run.Context(), run.Recording(), terminal, out, events)
        : RunUpdateTask(plan, run.Context(), run.Events());
    // The printer is local to this function, so it has to be removed before returning to leave no
    // dangling pointer in the run.
    run.Remove(&printer);
    return status;
}

} // namespace tessaro
