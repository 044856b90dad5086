#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace tessaro::bench {

struct TProcessResult
{
    int ExitCode = -1;
    long PeakRssKib = 0; // the largest resident set among the child and the processes it waited for
    double Seconds = 0; // wall time from spawn to exit
    // With a sampled tree: the largest sum, over the child and all its descendants alive at one
    // time, of their proportional set sizes (shared pages split among the processes sharing them).
    long PeakTreePssKib = 0;
};

// Runs program with arguments (no shell), output discarded, and waits for it. sampleTree: the
// memory of the whole process tree is read ten times a second (its exit is then seen up to
// 100 ms late, so only for runs of seconds).
TProcessResult RunProcess(const QString &program, const QStringList &arguments, bool sampleTree = false);

// The same for a command that writes the file output: output is deleted first and the page cache
// written back before the clock starts, as the program always writes into a new temporary folder
// and no command should pay for the write-back another one left behind.
TProcessResult RunWritingProcess(const QString &program, const QStringList &arguments, const QString &output);

// A child kept running with a pipe on its stdin (closing it asks the child to stop) and its
// stdout readable line by line.
class TChild
{
public:
    TChild(const QString &program, const QStringList &arguments);
    ~TChild();
    TChild(const TChild &) = delete;
    TChild &operator=(const TChild &) = delete;
    // The next line of its output, without the line break; empty at end of output.
    QString ReadLine();
    // The rest of the first line that starts with prefix, trimmed; empty when output ends first.
    QString WaitForLine(const QString &prefix);

private:
    pid_t FPid = -1;
    int FStdin = -1;
    int FStdout = -1;
};

} // namespace tessaro::bench
