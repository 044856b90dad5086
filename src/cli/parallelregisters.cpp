/*
 * Checks several logical devices by starting one child process of `program` for each, with at most
 * options.Jobs running at once. Each child's outcome is read from its JSON event stream.
 * TParallelRuns queues one TRegisterChild per name, starts them in row order through StartMore,
 * and runs a local QEventLoop until none is running; each finish starts the next one in the queue.
 * A child's stdout is cut into lines and parsed as events, which fill its TRegisterRun and are
 * re-tagged and forwarded to the parent's writer. Stderr and any line that is not a JSON object go
 * to the register board as text. A timer watches for Ctrl+C, which stops new starts and, on Unix,
 * sends SIGINT to the running children.
 */
#include "parallelregisters.h"

#include "app/historyrecorder.h"
#include "app/exitstatus.h"
#include "cli/jsonevents.h"
#include "cli/registerboard.h"
#include "util/displaytext.h"
#include "util/interrupt.h"
#include "util/jsonwriter.h"
#include "util/logport.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace tessaro {
namespace {

// How often the wait for the registers' runs looks whether Ctrl+C was pressed.
constexpr int InterruptPollMs = 200;

QString Text(const TJson &object, const char *key)
{
    // A missing key or a value that is not a string gives an empty text, so a malformed event
    // leaves fields empty instead of throwing.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

THistoryFirmware FirmwareOf(const TJson &device)
{
    return {Text(device, "firmware"), Text(device, "build"), Text(device, "date"), Text(device, "bootloader")};
}

// One register's run and what it has told so far.
struct TRegisterChild
{
    TRegisterRun Result;
    std::unique_ptr<QProcess> Process;
    QByteArray Out; // the part of a line not ended yet
    QByteArray Err;
    // Set by the child's first "device" event; a later "device" event does not change Before or
    // Serial.
    bool Identified = false;
    // Set by "check-ended"; without that event, Finished records the Error outcome name.
    bool OutcomeTold = false;
};

class TParallelRuns
{
public:
    TParallelRuns(const TCliOptions &options, QString program, QString packageFile, QTextStream &human,
                  bool barsInPlace, TJsonEventWriter *events, ILog &log)
        : FOptions(options)
        , FProgram(std::move(program))
        , FPackageFile(std::move(packageFile))
        , FHuman(human, barsInPlace)
        , FEvents(events)
        , FLog(log)
    { }

    std::vector<TRegisterRun> Run(const QStringList &names)
    {
        for (int row = 0; row < names.size(); ++row) {
            // All children are created before any process starts. Each one is a separate heap
            // object, so the references the process lambdas capture stay valid while FChildren
            // lives.
            auto child = std::make_unique<TRegisterChild>();
            child->Result.Row = row;
            child->Result.Name = names.at(row);
            FChildren.push_back(std::move(child));
        }
        QTimer poll;
        poll.setInterval(InterruptPollMs);
        // The timer works only while FLoop runs, so Ctrl+C is noticed within about InterruptPollMs
        // during the wait.
        QObject::connect(&poll, &QTimer::timeout, [this] { PassOnInterrupt(); });
        poll.start();
        StartMore();
        // The loop is entered only if something started. With no names, or Ctrl+C already pressed,
        // no Finished would ever call quit and exec would never return.
        if (FRunning > 0)
            FLoop.exec();
        std::vector<TRegisterRun> results;
        for (const auto &child : FChildren) {
            TRegisterRun result = child->Result;
            // A child without a process was never started, because Ctrl+C stopped StartMore before
            // reaching it.
            if (!child->Process) {
                // Never started: the register keeps what it had, so it counts as not updated.
                result.Outcome = QStringLiteral("not-checked (interrupted)");
                result.Before = result.After = QStringLiteral("-");
                result.Status = int(TCheckOutcome::NotUpdated);
            }
            results.push_back(result);
        }
        return results;
    }

private:
    void StartMore()
    {
        // With Jobs 2 and five names, rows 0 and 1 start here; each later Finished calls this
        // again to start the next row, until all are done or Ctrl+C is pressed.
        while (FRunning < FOptions.Jobs && FNext < int(FChildren.size()) && !InterruptRequested())
            Start(*FChildren.at(FNext++));
    }

    void Start(TRegisterChild &child)
    {
        child.Process = std::make_unique<QProcess>();
        QProcess &process = *child.Process;
        process.setProgram(FProgram);
        process.setArguments(RegisterRunArguments(FOptions, child.Result.Row, FPackageFile));
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this, &child] {
            child.Out += child.Process->readAllStandardOutput();
            TakeLines(child, child.Out, false);
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this, &child] {
            child.Err += child.Process->readAllStandardError();
            TakeLines(child, child.Err, true);
        });
        // A crash or other abnormal exit has no meaningful exit code, so it is recorded as
        // TCheckOutcome::Error.
        QObject::connect(&process, &QProcess::finished, [this, &child](int code, QProcess::ExitStatus status) {
            Finished(child, status == QProcess::NormalExit ? code : int(TCheckOutcome::Error));
        });
        QObject::connect(&process, &QProcess::errorOccurred, [this, &child](QProcess::ProcessError error) {
            // A process that fails to start never emits finished, so it is finished here to keep
            // FRunning balanced.
            if (error == QProcess::FailedToStart) {
                Human(child, child.Process->errorString());
                Finished(child, int(TCheckOutcome::Error));
            }
        });
        FLog.Info(QStringLiteral("logical device %1 (%2): check").arg(child.Result.Row).arg(child.Result.Name));
        // FRunning is raised before start(), because a failure to start can call Finished, which
        // lowers it.
        ++FRunning;
        FHuman.Started(child.Result.Name);
        // ReadOnly leaves the child's stdin unopened, so a child can never wait for an answer;
        // --yes is passed in its arguments.
        process.start(QIODevice::ReadOnly);
    }

    void Finished(TRegisterChild &child, int status)
    {
        // The output still unread is taken first, and the last call with `all` passes on a final
        // line without a newline.
        child.Out += child.Process->readAllStandardOutput();
        child.Err += child.Process->readAllStandardError();
        TakeLines(child, child.Out, false, true);
        TakeLines(child, child.Err, true, true);
        FHuman.Finished(child.Result.Name);
        TRegisterRun &result = child.Result;
        // Status keeps the child's real exit code even when its outcome text falls back to Error.
        result.Status = status;
        if (!child.OutcomeTold)
            result.Outcome = OutcomeName(TCheckOutcome::Error);
        if (InterruptRequested())
            result.Outcome += QStringLiteral(" (interrupted)");
        FLog.Info(
            QStringLiteral("logical device %1: %2, exit status %3").arg(result.Row).arg(result.Outcome).arg(status));
        // The count is lowered before StartMore so a free slot can be filled; the loop quits only
        // when StartMore started nothing and no child is left.
        --FRunning;
        StartMore();
        if (FRunning == 0)
            FLoop.quit();
    }

    // Ctrl+C reaches this run; the registers' runs hear it too, so that each stops after the pass
    // under way, as a single run does.
    void PassOnInterrupt()
    {
        // FInterruptPassed makes SIGINT go to the children only once, however many timer ticks see
        // the request.
        if (FInterruptPassed || !InterruptRequested())
            return;
        FInterruptPassed = true;
#ifdef Q_OS_UNIX
        // Only processes still running are signalled; off Unix nothing is sent to them.
        for (const auto &child : FChildren)
            if (child->Process && child->Process->state() != QProcess::NotRunning)
                ::kill(pid_t(child->Process->processId()), SIGINT);
#endif
    }

    void TakeLines(TRegisterChild &child, QByteArray &buffer, bool human, bool all = false)
    {
        qsizetype end = -1;
        // For a buffer holding "a\nb", "a" is handled and "b" stays until more data arrives or the
        // final call with `all`.
        while ((end = buffer.indexOf('\n')) >= 0) {
            Line(child, QString::fromUtf8(buffer.left(end)), human);
            buffer.remove(0, end + 1);
        }
        if (all && !buffer.isEmpty()) {
            Line(child, QString::fromUtf8(buffer), human);
            buffer.clear();
        }
    }

    void Line(TRegisterChild &child, const QString &text, bool human)
    {
        // The parse does not throw: a line that is not JSON gives a value that is not an object
        // and is shown as text.
        TJson event = human ? TJson() : TJson::parse(text.toStdString(), nullptr, false);
        if (human || !event.is_object()) {
            Human(child, text);
            return;
        }
        const QString name = Text(event, "event");
        // The child's "exit" is dropped so that the parent's writer gives the only "exit", at the
        // very end.
        if (name == QLatin1String("exit"))
            return; // this run tells the end, after the summary
        TRegisterRun &result = child.Result;
        if (name == QLatin1String("device") && !child.Identified) {
            child.Identified = true; // the first identity of a check is the register before any pass
            result.Serial = Text(event, "serial");
            result.Before = FirmwareText(FirmwareOf(event));
        } else if (name == QLatin1String("check-ended")) {
            // A "check-ended" without "device" gives an empty object, so After becomes "-".
            const TJson after = event.value("device", TJson::object());
            // A check that ended before any "device" event takes its serial from the final
            // identity.
            if (!child.Identified)
                result.Serial = Text(after, "serial");
            result.After = FirmwareText(FirmwareOf(after));
            result.Outcome = Text(event, "outcome");
            child.OutcomeTold = true;
            // "device" names the logical device on every event of this run: the register moves.
            event["register"] = after;
            event.erase("device");
        }
        // Every forwarded event, including those this run left unchanged, is tagged with the row
        // and logical device name.
        if (FEvents) {
            event["device"] = result.Row;
            event["device_name"] = U8(result.Name);
            FEvents->Forward(event);
        }
    }

    void Human(const TRegisterChild &child, const QString &text)
    {
        FHuman.Line(child.Result.Name, text);
    }

    // A reference: the options must outlive the run.
    const TCliOptions &FOptions;
    const QString FProgram;
    const QString FPackageFile;
    TRegisterBoard FHuman;
    TJsonEventWriter *FEvents;
    ILog &FLog;
    std::vector<std::unique_ptr<TRegisterChild>> FChildren;
    QEventLoop FLoop;
    // Index in FChildren of the next child to start.
    int FNext = 0;
    // The number of children started and not yet finished; FLoop quits when it drops to zero.
    int FRunning = 0;
    bool FInterruptPassed = false;
};

} // namespace

QString FirmwareText(const THistoryFirmware &f)
{
    // Date is never shown. The text is "-" only when all three of the other fields are empty, so a
    // partly known firmware such as "C.1" alone becomes "C.1  (BL )".
    if (f.Firmware.isEmpty() && f.Build.isEmpty() && f.Bootloader.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 %2 (BL %3)").arg(f.Firmware, f.Build, f.Bootloader);
}

QStringList RegisterRunArguments(const TCliOptions &options, int row, const QString &packageFile)
{
    // Each child gets the same six fixed arguments, then only the optional ones that were given on
    // this run's command line.
    QStringList args
        = {QStringLiteral("--device"), QString::number(row),    QStringLiteral("--package-file"), packageFile,
           QStringLiteral("--yes"),    QStringLiteral("--json")};
    // The trusted state that vouches for the package file is kept per catalogue.
    if (!options.CatalogueUrl.isEmpty())
        args << QStringLiteral("--catalogue") << options.CatalogueUrl;
    if (!options.PackageFileUrl.isEmpty())
        args << QStringLiteral("--package-url") << options.PackageFileUrl;
    if (options.RegistryUrl)
        args << QStringLiteral("--registry-url") << *options.RegistryUrl;
    if (options.CaFile)
        args << QStringLiteral("--ca-file") << *options.CaFile;
    if (options.TrustRoot)
        args << QStringLiteral("--trust-root") << *options.TrustRoot;
    if (options.NoLog)
        args << QStringLiteral("--nolog");
    if (options.XModem)
        args << QStringLiteral("--method") << QStringLiteral("xmodem");
    if (options.Verbose)
        args << QStringLiteral("--verbose");
    return args;
}

std::vector<TRegisterRun> RunRegistersInParallel(const TCliOptions &options, const QString &program,
                                                 const QStringList &names, const QString &packageFile,
                                                 QTextStream &human, bool barsInPlace, TJsonEventWriter *events,
                                                 ILog &log)
{
    // The runner is a temporary that lives only for this call, so its event loop and processes end
    // with it.
    return TParallelRuns(options, program, packageFile, human, barsInPlace, events, log).Run(names);
}

} // namespace tessaro
