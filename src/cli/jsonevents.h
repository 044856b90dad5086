#pragma once

#include "app/runevents.h"
#include "util/jsonwriter.h"

#include <QTextStream>

namespace tessaro {

// tessaro-cli --json: one JSON object per line on standard output for each event, for scripts
// that update a fleet. Every object has "event" and "time"; the last one is "exit". Addresses are
// written as DisplayUrl shows them.
class TJsonEventWriter : public IRunEvents
{
public:
    explicit TJsonEventWriter(QTextStream &out);

    void CatalogueRead(const QString &url) override;
    void PackageLoaded(const QString &url, const QString &sha256) override;
    void PackageAuthenticity(const QString &authenticity) override;
    void CheckStarted(const QString &method) override;
    void DeviceIdentified(const TRunDevice &device) override;
    void PlanMade(const TUpdatePlan &plan) override;
    void PromptAnswered(const QString &question, bool accepted) override;
    void StepStarted(const QString &step) override;
    void StepEnded(const QString &step, bool ok) override;
    void MessageShown(TMsgKind kind, const QString &text) override;
    void BackupWritten(const QString &path) override;
    void CheckEnded(TCheckOutcome outcome, const TRunDevice &after) override;
    // The run is over with this exit status.
    void Exit(int status);
    // Any other event: its name, the time and fields.
    void Write(const char *event, TJson fields);
    // An event another run wrote (it has its own "event" and "time"), passed on as it is.
    void Forward(const TJson &line);

private:
    QTextStream &FOut;
    QString FAuthenticity; // told with the check's outcome
};

} // namespace tessaro
