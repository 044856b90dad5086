#include "programrun.h"

#include "testenv.h"

namespace tessaro::test {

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
    if (!options.WorkDir.isEmpty())
        process.setWorkingDirectory(options.WorkDir);
    process.setProcessChannelMode(options.MergeChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.start(program, args);
}

TProgramRun FinishProgram(QProcess &process, int waitMs, bool mergedChannels)
{
    TProgramRun run;
    const bool ended = process.waitForFinished(waitMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.Out = QString::fromUtf8(mergedChannels ? process.readAll() : process.readAllStandardOutput());
    if (!mergedChannels)
        run.Err = QString::fromUtf8(process.readAllStandardError());
    if (!ended)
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
    process.closeWriteChannel();
    return FinishProgram(process, options.WaitMs, options.MergeChannels);
}

} // namespace tessaro::test
