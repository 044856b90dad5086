#pragma once

// One run of a front end, set up in one place for every command: the user-interface port wrapped
// so that what people are shown reaches the run's events, the update history, the diagnostics
// log and its lines on the terminal, the driver host, and the context made of them.

#include "app/runlog.h"
#include "app/runrecording.h"
#include "device/devicecontext.h"
#include "device/untdriver.h"

#include <QString>
#include <functional>

namespace tessaro {

class IClock;
class TLogFile;
class TProgramSettings;

// What a front end brings to its run. The references must outlive the run.
struct TRunSetup
{
    IUserInterface &Ui;
    IClock &Clock;
    TProgramSettings &Settings;
    TLogFile &Log; // turned on for the run as below, and off again when it ends
    TMirvaltBackendFactory Driver = {}; // the platform's driver backend
    QString LogFile = {}; // the program's --log; empty: the "Log/File" setting
    // Each log line as it is written (--verbose); none: the file alone.
    std::function<void(const QString &line)> Echo = {};
    // Told the one warning when the log cannot be written (LogUnwritableText).
    std::function<void(const QString &warning)> LogUnwritable = {};
    // The log's first line, written once the log is on or echoed: what runs, never an option's value.
    QString StartLine = {};
    bool KeepHistory = true; // false: the run's checks leave the update history alone (a plan)
    QString HistoryFile = {}; // empty: the user's history file
};

class TRun
{
public:
    explicit TRun(TRunSetup setup);
    ~TRun();
    TRun(const TRun &) = delete;
    TRun &operator=(const TRun &) = delete;

    TDeviceContext &Context() { return FContext; }
    TRunRecording &Recording() { return FRecording; }
    IRunEvents &Events() { return FRecording.Events(); }
    // Listeners beside the history and the log (the terminal's JSON output, its plan printer).
    void Add(IRunEvents *listener) { FRecording.Add(listener); }
    void Remove(IRunEvents *listener) { FRecording.Remove(listener); }
    // The warning the log gave before the run started work; empty when it is written.
    const QString &LogProblem() const { return FLogProblem; }
    // The run's exit status, written to the log as its last line; returns it.
    int Finish(int status);

private:
    TLogFile &FLog;
    TRunRecording FRecording;
    TDriverHost FDriver;
    TDeviceContext FContext;
    TRunLog FRunLog;
    QString FLogProblem;
};

} // namespace tessaro
