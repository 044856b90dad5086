#pragma once

// The device check with its update history recorded, as both front ends record it: the workflow
// shows everything through the recording's port and tells it what happens.

#include "app/runrecording.h"
#include "fakeui.h"
#include "workflowfixture.h"

namespace tessaro::test {

class RecordedWorkflowTest : public WorkflowTest
{
public:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        HistoryPath = NewTempDir(QStringLiteral("history")) + QStringLiteral("/history.jsonl");
        Recording = std::make_unique<TRunRecording>(Ui(), HistoryPath);
        TDeviceContext &base = Ctx;
        Recorded = std::make_unique<TDeviceContext>(Recording->Ui(), base.Clock, base.Settings, base.Log, base.Driver);
        NewWorkflow();
    }

    // A workflow of a new run on the same register and history.
    void NewWorkflow(const QString &packageFile = {})
    {
        TWorkflowOptions options;
        options.Events = &Recording->Events();
        options.HistoryFile = HistoryPath;
        options.PackageFile = packageFile;
        Workflow = std::make_unique<TMainWorkflow>(*Recorded, View, options);
    }

    QString HistoryPath;
    std::unique_ptr<TRunRecording> Recording;
    std::unique_ptr<TDeviceContext> Recorded;
};

} // namespace tessaro::test
