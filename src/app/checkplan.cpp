// The plan a check tells once it has read the register, and the stop for rules whose passes go
// round.
#include "mainworkflow.h"

#include "app/runevents.h"
#include "util/uiport.h"

namespace tessaro {

bool TMainWorkflow::PassesGoOn(TDriver &drv)
{
    TCheckState &check = Check();
    QList<int> loop;
    TPlanIdentity identity = TPlanIdentity::Of(check.ECRData);
    if (check.PassChain.Empty()) {
        const TUpdatePlan plan = PlanUpdate(FRules, check.ECRData, FView.MethodIndex() == 1);
        TellPlan(plan);
        if (FOptions.PlanOnly) {
            // The plan's own lines already say why it stops.
            check.Outcome = plan.Loops() ? TCheckOutcome::RulesLoop : TCheckOutcome::Planned;
            return false;
        }
        // Rules that would bring the register back to where it has been are refused before the
        // first flash, not found out after flashing it there.
        if (plan.Loops()) {
            loop = plan.LoopRules;
            identity = plan.LoopIdentity;
        }
    }
    if (loop.isEmpty())
        loop = check.PassChain.Enter(identity, CycleRules(check.ECRData, FRules));
    if (loop.isEmpty())
        return true;
    const QString text = RulesLoopText(loop, identity);
    FContext.Ui.ShowMessage(TMsgKind::Error, text);
    check.Outcome = TCheckOutcome::RulesLoop;
    ReportDeviceResult(drv, check.FirstECRInfo, text, CheckResult());
    return false;
}

void TMainWorkflow::TellPlan(const TUpdatePlan &plan)
{
    Events().PlanMade(plan);
    if (FOptions.PlanOnly)
        return; // the front end that asked for the plan shows it
    for (const QString &line : PlanLines(plan))
        VisualLog().Info(line);
}

} // namespace tessaro
