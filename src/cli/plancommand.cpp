#include "plancommand.h"

#include "app/runevents.h"
#include "app/updateplan.h"
#include "cli/clioptions.h"
#include "cli/clitasks.h"
#include "cli/jsonevents.h"
#include "cli/terminalui.h"
#include "device/untdriver.h"
#include "device/virtual/virtualbackend.h"
#include "log/logfile.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/displaytext.h"
#include "util/settings.h"

namespace tessaro {
namespace {

class TPlanPrinter : public IRunEvents
{
public:
    explicit TPlanPrinter(QTextStream &out)
        : FOut(out)
    { }
    void PlanMade(const TUpdatePlan &plan) override
    {
        for (const QString &line : PlanLines(plan))
            FOut << TerminalText(line) << '\n';
        FOut.flush();
    }

private:
    QTextStream &FOut;
};

} // namespace

int RunPlanCommand(const TCliOptions &options, TTerminalUserInterface &terminal, QTextStream &out,
                   TJsonEventWriter *events)
{
    TPlanPrinter printer(out);
    TRunEventsHub hub;
    hub.Add(events ? static_cast<IRunEvents *>(events) : &printer);
    TObservedUserInterface ui(terminal, hub);
    TDriverHost driver(virt::VirtualDriverFactory(Clock()), Clock());
    TContext context {ui, Clock(), ProcessSettings(), LogFile(), driver};
    TCliOptions plan = options;
    plan.NoLog = true; // a plan sends no report
    return RunUpdateTask(plan, context, hub);
}

} // namespace tessaro
