/*
 * Runs external console tools, mainly the DFU flasher, and decides which flasher may run.
 * ExecuteAndCapture logs around RunAndCapture. RunAndCapture starts the program in its own folder
 * and process group, then collects merged output until the program exits or a deadline passes. On
 * a deadline it kills the whole group and raises EProcessTimeout with what was written.
 * FindDfuTool picks the tool from the settings, from PATH, or as a SHA-256-pinned packaged copy,
 * and the time-out helpers read positive millisecond settings with defaults.
 */
#include "execproc.h"

#include "log/logfile.h"
#include "util/codepage.h"
#include "util/fileio.h"
#include "util/settings.h"
#include "util/usertexts.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <climits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tessaro {
namespace {

constexpr int DefaultListTimeoutMs = 60000;
constexpr int DefaultFlashTimeoutMs = 600000;

// Console output: UTF-8 on this platform, the OEM code page on Windows.
QString DecodeConsole(QByteArray bytes)
{
    bytes.replace('\0', QByteArray()); // a stray NUL must not hide the rest of the output
#if defined(Q_OS_WIN)
    return FromOem(bytes);
#else
    return QString::fromUtf8(bytes);
#endif
}

// A tool that hangs may have started helpers of its own; they must not outlive it.
void KillProcessTree(QProcess &process)
{
#ifdef Q_OS_UNIX
    // The child made itself a group leader with setpgid in RunAndCapture, so its pid is also the
    // group id and the negative pid signals every process in that group. A pid of 0 means nothing
    // is running and no group signal is sent.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#endif
    // On other platforms only this kill runs. The wait is capped at 5 s so a child that will not
    // end cannot hold the caller.
    process.kill();
    process.waitForFinished(5000);
}

int TimeoutSetting(const TProgramSettings &settings, const char *key, int fallback)
{
    bool ok = false;
    const int value = settings.Value(QLatin1String(key), fallback).toInt(&ok);
    // A missing, non-numeric, zero or negative setting gives the fallback: "0" or "abc" for
    // DfuFlashTimeoutMs yields 600000.
    return ok && value > 0 ? value : fallback;
}

bool IsExecutableFile(const QFileInfo &info)
{
    return info.isFile() && info.isExecutable();
}

// A tool's output is kept in the log up to this many characters: enough for dfu-util's account
// of a failure, not a megabyte of progress lines.
constexpr int LoggedOutputChars = 8000;

void LogToolEnd(ILog &log, const QString &outcome, const QString &output)
{
    QString shown = output.trimmed();
    // The output is trimmed first, so the limit counts visible text; a 9000-character output is
    // logged as its first 8000 characters plus " [...]".
    if (shown.size() > LoggedOutputChars)
        shown = shown.left(LoggedOutputChars) + QStringLiteral(" [...]");
    log.Info(QStringLiteral("tool %1; output: %2").arg(outcome, TLogFile::FormatValue(shown)));
}

int RunAndCapture(const QString &program, const QStringList &arguments, QString &output, int timeoutMs,
                  const QList<int> &inherited);

} // namespace

int ExecuteAndCapture(const QString &program, const QStringList &arguments, QString &output, int timeoutMs, ILog *log,
                      const QList<int> &inherited)
{
    if (!log)
        return RunAndCapture(program, arguments, output, timeoutMs, inherited);
    log->Info(QStringLiteral("tool run: ")
              + TLogFile::FormatParams(QVariantList {program} + QVariantList(arguments.begin(), arguments.end())));
    try {
        const int status = RunAndCapture(program, arguments, output, timeoutMs, inherited);
        // RunAndCapture returns -1 only for a crash exit, so any negative status is logged as a
        // crash.
        LogToolEnd(*log, status < 0 ? QStringLiteral("crashed") : QStringLiteral("exit status %1").arg(status), output);
        return status;
    } catch (const EProcessTimeout &e) {
        LogToolEnd(*log, e.Message(), e.Output());
        throw;
    } catch (const Exception &e) {
        log->Error(QStringLiteral("tool could not start: ") + e.Message());
        throw;
    }
}

namespace {

int RunAndCapture(const QString &program, const QStringList &arguments, QString &output, int timeoutMs,
                  const QList<int> &inherited)
{
    output.clear();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef Q_OS_UNIX
    // Its own process group, so that a time-out can end everything it started. It dies with us:
    // a run killed in the middle must not leave a tool writing a register nobody holds. Only
    // async-signal-safe calls here, on what was copied before the fork.
    const pid_t parent = ::getpid();
    const std::vector<int> keep(inherited.begin(), inherited.end());
    process.setChildProcessModifier([parent, keep] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (::getppid() != parent)
            ::_exit(127); // we died before the line above could take effect
        // Clearing FD_CLOEXEC on each given descriptor lets it survive exec into the tool; an
        // invalid descriptor makes F_GETFD fail and is skipped.
        for (const int fd : keep) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0)
                ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    });
#endif
    process.start(QIODevice::ReadOnly);
    // waitForStarted(-1) waits without limit; a program that cannot start surfaces as
    // tessaro::Exception carrying Qt's error text.
    if (!process.waitForStarted(-1))
        throw Exception(process.errorString());

    // A negative timeoutMs means no deadline, and the deadline starts counting only once the
    // program has started.
    const QDeadlineTimer deadline
        = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
    QByteArray collected;
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            KillProcessTree(process);
            collected += process.readAll();
            output = DecodeConsole(collected);
            throw EProcessTimeout(QStringLiteral("%1 did not end within %2 ms and was stopped.")
                                      .arg(QFileInfo(program).fileName())
                                      .arg(timeoutMs),
                                  output);
        }
        const qint64 remaining = deadline.remainingTime();
        // remainingTime is -1 for a Forever deadline, and waitForReadyRead takes an int, so longer
        // remainders are clamped to INT_MAX; each wakeup drains whatever has been read.
        process.waitForReadyRead(remaining < 0 ? -1 : int(qMin<qint64>(remaining, INT_MAX)));
        collected += process.readAll();
    }
    // Output written just before exit can arrive after the state turns NotRunning, so one more
    // read follows the finish.
    process.waitForFinished(-1);
    collected += process.readAll();
    output = DecodeConsole(collected);
    if (process.exitStatus() == QProcess::CrashExit)
        return -1;
    return process.exitCode();
}

} // namespace

bool IsPinnedTool(const TProgramSettings &settings, const QString &program)
{
    const QString pinned = settings.Value(QStringLiteral("DfuToolSha256")).toString().trimmed();
    if (pinned.isEmpty())
        return false;
    const QString digest = FileSha256(program);
    // The setting is lowercased and split on runs of commas and whitespace: "AB12, cd34" gives
    // ab12 and cd34. The file's digest must equal one of these entries.
    const QStringList allowed
        = pinned.toLower().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    return !digest.isEmpty() && allowed.contains(digest);
}

TDfuTool FindDfuTool(const TProgramSettings &settings, const QString &packageFolder)
{
    const QString configured = settings.Value(QStringLiteral("DfuTool")).toString().trimmed();
    // A configured path is final: when it is missing or not executable, PATH and the package are
    // not tried.
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (!info.exists())
            return {{}, texts::FileNotFound(configured)};
        if (!IsExecutableFile(info))
            return {{},
                    QStringLiteral("Программа прошивки \"%1\" из настройки \"DfuTool\" не является исполняемым файлом.")
                        .arg(configured)};
        return {info.absoluteFilePath(), {}};
    }
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("dfu-util"));
    if (!installed.isEmpty())
        return {installed, {}};

    const QString packaged
        = packageFolder.isEmpty() ? QString() : packageFolder + QStringLiteral("dfu-util-static.exe");
    if (!packaged.isEmpty() && QFileInfo::exists(packaged)) {
        // Both the pin and the executable check must pass; otherwise the message shows the file's
        // digest so that it can be pinned.
        if (IsPinnedTool(settings, packaged) && IsExecutableFile(QFileInfo(packaged)))
            return {packaged, {}};
        return {{},
                QStringLiteral("Программа прошивки из пакета не запущена: её SHA-256 %1 не указан в настройке "
                               "\"DfuToolSha256\". Установите dfu-util или укажите программу прошивки в настройке "
                               "\"DfuTool\".")
                    .arg(FileSha256(packaged))};
    }
    return {{},
            QStringLiteral("Не найдена программа прошивки DFU. Установите dfu-util или укажите путь к программе "
                           "прошивки в настройке \"DfuTool\".")};
}

int DfuListTimeoutMs(const TProgramSettings &settings)
{
    return TimeoutSetting(settings, "DfuListTimeoutMs", DefaultListTimeoutMs);
}

int DfuFlashTimeoutMs(const TProgramSettings &settings)
{
    return TimeoutSetting(settings, "DfuFlashTimeoutMs", DefaultFlashTimeoutMs);
}

} // namespace tessaro
