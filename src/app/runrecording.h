#pragma once

#include "app/historyrecorder.h"
#include "app/runevents.h"

#include <optional>

namespace tessaro {

// What every front end records of a run: the update history, and any listener the front end adds
// (the terminal's JSON output). The front end shows people everything through Ui(), so what they
// were told and answered reaches the listeners too.
class TRunRecording
{
public:
    // historyPath: empty for the user's history file; historyMaxBytes bounds each of its files.
    // keepHistory false: nothing is recorded (a plan leaves the history alone). clock: the run's,
    // whose times the history takes; none: the system's time.
    explicit TRunRecording(IUserInterface &ui, const QString &historyPath = {},
                           qint64 historyMaxBytes = DefaultHistoryMaxBytes, bool keepHistory = true,
                           IClock *clock = nullptr);

    IRunEvents &Events() { return FHub; }
    IUserInterface &Ui() { return FUi; }
    void Add(IRunEvents *listener) { FHub.Add(listener); }
    // The record of the run's last check that ended (what its certificate is made from).
    const std::optional<THistoryRecord> &LastCheck() const;
    void Remove(IRunEvents *listener) { FHub.Remove(listener); }

private:
    TRunEventsHub FHub;
    TObservedUserInterface FUi;
    std::optional<THistoryRecorder> FHistory;
};

} // namespace tessaro
