#include "clifixture.h"

#include "device/virtual/virtualdevices.h"
#include "testenv.h"
#include "util/settings.h"
#include "virtualdevice.h"

#include <QDeadlineTimer>
#include <QFile>
#include <unistd.h>

namespace tessaro::test {

bool WaitForOutput(QProcess &p, QString &seen, const QString &text, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    // Output that arrived before the call counts too, and seen keeps growing across calls, so a
    // caller can wait for several texts in turn without losing any.
    seen += QString::fromUtf8(p.readAll());
    while (!seen.contains(text) && p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Blocks until output comes, the program ends or the time is up.
        p.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += QString::fromUtf8(p.readAll());
    }
    // Checked again after the loop, so text printed just before the process ended still counts.
    return seen.contains(text);
}

void TCliSetUp::SetUpCli()
{
    // Cleared first so that registers left by an earlier test never show up in this one.
    RemoveVirtualDevices();
    Program = NewTempDir(QStringLiteral("program"));
    CliTemp = NewTempDir(QStringLiteral("clitemp"));
    // A hard link, so the program's own folder is this test's.
    ASSERT_EQ(::link(QFile::encodeName(CliPath()).constData(), QFile::encodeName(Cli()).constData()), 0)
        << Cli().toStdString();
    OpenProgramRegistry()->setValue(QStringLiteral("DfuTool"), ToolPath(QStringLiteral("dfu-sim")));
    // UseRealTime switches this back off for a single row.
    ASSERT_TRUE(virt::WriteVirtualTime(true));
}

void TCliSetUp::TearDownCli()
{
    OpenProgramRegistry()->remove(QStringLiteral("DfuTool"));
    // The result is not checked here, because the test is already ending.
    virt::WriteVirtualTime(false);
}

QProcessEnvironment TCliSetUp::TempEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both names are set, so the run's temporary files land in CliTemp whichever variable it
    // reads.
    env.insert(QStringLiteral("TEMP"), CliTemp);
    env.insert(QStringLiteral("TMPDIR"), CliTemp);
    return env;
}

TProgramRun TCliSetUp::RunCli(const QStringList &args, TProgramOptions options) const
{
    if (options.WorkDir.isEmpty())
        options.WorkDir = Program;
    return RunProgram(Cli(), args, options);
}

void TCliSetUp::StartCli(QProcess &process, const QStringList &args, TProgramOptions options) const
{
    if (options.WorkDir.isEmpty())
        options.WorkDir = Program;
    StartProgram(process, Cli(), args, options);
}

TProgramRun TCliSetUp::Emu(const QStringList &args)
{
    const TProgramRun run = RunProgram(ToolPath(QStringLiteral("mirvalt-emu")), args);
    // EXPECT rather than ASSERT, so the failed run is still returned to the caller, with the
    // arguments and output in the message.
    EXPECT_EQ(run.Exit, 0) << args.join(u' ').toStdString() << ": " << run.Out.toStdString();
    return run;
}

void TCliSetUp::UseRealTime(const char *why)
{
    // Being an ASSERT in a helper, it only returns from UseRealTime; the failure is recorded on
    // the running test.
    ASSERT_TRUE(virt::WriteVirtualTime(false)) << why;
}

} // namespace tessaro::test
