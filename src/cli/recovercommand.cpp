#include "recovercommand.h"

#include "app/historyrecorder.h"
#include "app/mainworkflow.h"
#include "cli/clitasks.h"
#include "util/context.h"
#include "util/errorboundary.h"

namespace tessaro {
namespace {

// A register in DFU mode is only ever finished through the DFU tool.
class TRecoverView : public IMainView
{
public:
    int MethodIndex() const override { return 0; }
    void SetCheckButtonEnabled(bool) override { }
    void SetMethodControlsEnabled(bool) override { }
    void RequestClose() override { }
};

} // namespace

int RunRecoverTask(const TCliOptions &options, TDeviceContext &context, IRunEvents &events)
{
    TRecoverView view;
    TMainWorkflow workflow(context, view, WorkflowOptions(options, events));
    TRecovery recovery = TRecovery::Failed;
    RunGuarded(context.Ui, [&] { recovery = workflow.RecoverDevice(options.Serial); });
    workflow.FormClose(); // removes the package folder the recovery unpacked
    if (recovery == TRecovery::NoPackage)
        return int(TExitStatus::PackageNotLoaded);
    return OutcomeExitStatus(workflow.LastOutcome());
}

} // namespace tessaro
