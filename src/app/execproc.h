#pragma once

#include "util/errors.h"

#include <QString>
#include <QStringList>

namespace tessaro {

class ILog;
class TProgramSettings;

// A program ran past its time-out and was killed together with every process it started.
// Output() is what it had written until then.
class EProcessTimeout : public Exception
{
public:
    EProcessTimeout(QString message, QString output)
        : Exception(std::move(message))
        , FOutput(std::move(output))
    { }
    const QString &Output() const noexcept { return FOutput; }

private:
    QString FOutput;
};

// Runs a console program and waits for it: its standard output and error in one text, in the
// order written, and its exit code. The program gets its arguments as a list (no shell, so paths
// with spaces stay whole) and its own folder as the working folder. Raises tessaro::Exception with
// the system's message when the program cannot be started. With timeoutMs >= 0, a program still
// running after that long is killed with its whole process group and EProcessTimeout is raised.
// log (when given) gets the command line, then its exit status and output (or why it failed).
// The program ends with this process (killed when it dies, however it dies) and inherits the open
// descriptors in inherited (the locks it must hold while it runs), and no others of ours.
int ExecuteAndCapture(const QString &program, const QStringList &arguments, QString &output, int timeoutMs = -1,
                      ILog *log = nullptr, const QList<int> &inherited = {});

// The DFU tool a flash runs, or why there is none.
struct TDfuTool
{
    QString Path; // empty when no tool may run
    QString Error; // the message for the user when Path is empty
};

// The tool the user installed comes first: the setting "DfuTool" (a path), else "dfu-util" found
// in PATH. The package's own "dfu-util-static.exe" in packageFolder arrived as downloaded code, so
// it is used only when its SHA-256 is one of those pinned in "DfuToolSha256".
TDfuTool FindDfuTool(const TProgramSettings &settings, const QString &packageFolder);

// True when "DfuToolSha256" (SHA-256 digests in hex, separated by commas or spaces) lists the
// file's digest. Nothing pinned, or a file that cannot be read, is never trusted.
bool IsPinnedTool(const TProgramSettings &settings, const QString &program);

// The time-outs of the two tool runs, from the settings "DfuListTimeoutMs" (default 60 s) and
// "DfuFlashTimeoutMs" (default 10 min); a value that is not a positive number takes the default.
int DfuListTimeoutMs(const TProgramSettings &settings);
int DfuFlashTimeoutMs(const TProgramSettings &settings);

} // namespace tessaro
