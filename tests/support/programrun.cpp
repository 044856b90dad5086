/*
 * Launches project programs as child processes for tests and gathers what they leave behind.
 * StartProgram sets the environment, working folder and channel mode, and stamps the start time as
 * a property on the QProcess. FinishProgram waits, kills a program that runs past its limit, and
 * reads the output, time and exit code. RunProgram chains the two, writing and closing standard
 * input between them. FinishProgram must be given the same channel choice StartProgram used,
 * because that choice decides whether it reads merged output or the two streams apart.
 */
#include "programrun.h"

#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>

namespace tessaro::test {

namespace {
// Where StartProgram notes the start, so that FinishProgram can tell how long the run took.
constexpr const char *StartedAt = "tessaroStartedAtMs";

// A monotonic millisecond reading from QElapsedTimer's reference clock, so two calls subtract to
// the elapsed time whatever happens to the wall clock.
qint64 Now()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}
} // namespace

QString ToolPath(const QString &name)
{
    return BuildDir() + QStringLiteral("/tools/") + name + QLatin1Char('/') + name;
}

QString CliPath()
{
    return BuildDir() + QStringLiteral("/src/cli/tessaro-cli");
}

void StartProgram(QProcess &process, const QString &program, const QStringList &args, const TProgramOptions &options)
{
    if (!options.Env.isEmpty())
        process.setProcessEnvironment(options.Env);
    process.setWorkingDirectory(options.WorkDir.isEmpty() ? QDir::tempPath() : options.WorkDir);
    process.setProcessChannelMode(options.MergeChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.setProperty(StartedAt, Now());
    process.start(program, args);
}

TProgramRun FinishProgram(QProcess &process, int waitMs, bool mergedChannels)
{
    TProgramRun run;
    // A program the caller already saw end is not waited for again: Qt answers false for it.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(waitMs);
    if (!ended) {
        process.kill();
        // The extra wait after the kill lets the process be reaped and its output drained before
        // it is read below; Exit then stays -1.
        process.waitForFinished(5000);
    }
    const QVariant started = process.property(StartedAt);
    // The property is only present when StartProgram launched this QProcess; for any other process
    // Ms stays 0.
    if (started.isValid())
        run.Ms = Now() - started.toLongLong();
    run.Out = QString::fromUtf8(mergedChannels ? process.readAll() : process.readAllStandardOutput());
    if (!mergedChannels)
        run.Err = QString::fromUtf8(process.readAllStandardError());
    // Only a normal exit copies the exit code, so a crash, a kill or a failed start all leave Exit
    // at -1, with a note appended to Out naming the case.
    if (process.error() == QProcess::FailedToStart)
        run.Out += QStringLiteral("\n<did not start: %1>").arg(process.errorString());
    else if (!ended)
        run.Out += QStringLiteral("\n<did not end in time>");
    else if (process.exitStatus() == QProcess::NormalExit)
        run.Exit = process.exitCode();
    return run;
}

TProgramRun RunProgram(const QString &program, const QStringList &args, const TProgramOptions &options)
{
    QProcess process;
    StartProgram(process, program, args, options);
    if (!options.Input.isEmpty())
        process.write(options.Input);
    // Closing the write channel even with no input gives the program end of file, so one that
    // reads standard input does not block until it is killed.
    process.closeWriteChannel();
    return FinishProgram(process, options.WaitMs, options.MergeChannels);
}

} // namespace tessaro::test
