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
    qint64 Ms = 0; // from StartProgram to the end

    // Everything it printed: standard output, then standard error when they were kept apart.
    QString All() const { return Out + Err; }
};

struct TProgramOptions
{
    // Every member has an initializer, so designated initializers may leave any of them out.
    QProcessEnvironment Env {}; // empty: the test process's own environment
    QString WorkDir {}; // empty: the sandbox's temporary folder, so nothing a run leaves lands in the build tree
    QByteArray Input {}; // written to standard input, which is then closed
    int WaitMs = 180000;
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
TProgramRun FinishProgram(QProcess &process, int waitMs = 180000, bool mergedChannels = true);
// Starts, feeds the input, waits.
TProgramRun RunProgram(const QString &program, const QStringList &args, const TProgramOptions &options = {});

} // namespace tessaro::test
