#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tessaro::test {

// What a program run as a process left behind.
struct TProgramRun
{
    int Exit = -1; // -1: it crashed, was killed, or did not end in time
    QString Out; // standard output and error together, unless the options kept them apart
    QString Err; // standard error when MergeChannels is false
};

struct TProgramOptions
{
    QProcessEnvironment Env; // empty: the test process's own environment
    QString WorkDir; // empty: the test's current folder
    QByteArray Input; // written to standard input, which is then closed
    int WaitMs = 120000;
    bool MergeChannels = true;
};

// A program of the build tree: tools/<name>/<name>, and the terminal front end.
QString ToolPath(const QString &name);
QString CliPath();

// Starts a program with the options' environment, folder and channels (not its input).
void StartProgram(QProcess &process, const QString &program, const QStringList &args,
                  const TProgramOptions &options = {});
// Waits for a started program. One that does not end in time is killed, so it fails its test
// instead of hanging the suite.
TProgramRun FinishProgram(QProcess &process, int waitMs = 120000, bool mergedChannels = true);
// Starts, feeds the input, waits.
TProgramRun RunProgram(const QString &program, const QStringList &args, const TProgramOptions &options = {});

} // namespace tessaro::test
