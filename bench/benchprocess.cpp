/*
 * Starts child processes without a shell through posix_spawn and measures them. RunProcess times
 * one run from spawn to exit and takes its exit code and peak resident set from wait4, optionally
 * polling the proportional set size of the whole process tree in /proc while it runs. TArgv turns
 * Qt strings into the null-terminated argv array spawn needs. TChild keeps a child running with
 * pipes on its stdin and stdout, lets the caller read its output line by line, and closes, signals
 * and reaps it on destruction.
 */
#include "benchprocess.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tessaro::bench {

namespace {

// Owns the encoded argument bytes; FPointers point into FStore's elements, so FStore must not
// change after construction and the object must live until spawn has returned.
struct TArgv
{
    explicit TArgv(const QString &program, const QStringList &arguments)
    {
        FStore << QFile::encodeName(program);
        for (const QString &a : arguments)
            FStore << QFile::encodeName(a);
        // Pointers are taken only once FStore holds every argument.
        for (QByteArray &s : FStore)
            FPointers.push_back(s.data());
        // Spawn reads argv up to this null pointer.
        FPointers.push_back(nullptr);
    }
    char *const *Get() { return FPointers.data(); }

    QList<QByteArray> FStore;
    std::vector<char *> FPointers;
};

// The summed "Pss:" of root and its descendants, from /proc.
long TreePssKib(pid_t root)
{
    // Parent pid to child pids, built from every numeric /proc entry whose stat file can be read.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        // Skips past the last ')' and its space, so fields[0] is the state and fields[1] the
        // parent pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[pid_t(fields[1].toInt())].push_back(pid);
    }
    long total = 0;
    // Depth-first walk from root; a process that exited since the scan fails to open and adds
    // nothing.
    std::vector<pid_t> todo {root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid])
            todo.push_back(child);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                total += line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return total;
}

} // namespace

TProcessResult RunProcess(const QString &program, const QStringList &arguments, bool sampleTree)
{
    TArgv argv(program, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null so the child neither mixes into the table nor blocks on
    // a full pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The clock starts before spawning, so process start-up is part of the measured time.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawnp searches PATH, so bare names such as "openssl" or "cp" work.
    const int rc = posix_spawnp(&pid, argv.Get()[0], &actions, nullptr, argv.Get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
    int status = 0;
    rusage usage {};
    TProcessResult result;
    if (sampleTree) {
        pid_t done = 0;
        // WNOHANG returns 0 while the child runs; each such pass samples the tree and sleeps 100
        // ms, and EINTR just retries.
        while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 || (done < 0 && errno == EINTR)) {
            result.PeakTreePssKib = std::max(result.PeakTreePssKib, TreePssKib(pid));
            ::usleep(100 * 1000);
        }
    } else {
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal reports -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.PeakRssKib = usage.ru_maxrss;
    return result;
}

TProcessResult RunWritingProcess(const QString &program, const QStringList &arguments, const QString &output)
{
    // Both steps happen before RunProcess starts its clock, so neither is timed.
    QFile::remove(output);
    ::sync();
    return RunProcess(program, arguments);
}

TChild::TChild(const QString &program, const QStringList &arguments)
{
    // in carries the child's stdin, out its stdout.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    TArgv argv(program, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes the parent's ends, so it sees end of input once the parent closes FStdin.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&FPid, argv.Get()[0], &actions, nullptr, argv.Get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; holding out[1] open would keep reads on FStdout from ever
    // seeing end of output.
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    FStdout = out[0];
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
}

TChild::~TChild()
{
    // Closing stdin asks it to stop; the signal covers a child that does not watch stdin.
    close(FStdin);
    close(FStdout);
    // Sent after the pipes are closed; waitpid then reaps the child so no zombie is left.
    kill(FPid, SIGTERM);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) { }
}

QString TChild::ReadLine()
{
    QByteArray line;
    char c = 0;
    // Reads one byte at a time so nothing past the newline is consumed; end of output or a read
    // error ends the line.
    while (::read(FStdout, &c, 1) == 1 && c != '\n')
        line += c;
    return QString::fromLocal8Bit(line);
}

QString TChild::WaitForLine(const QString &prefix)
{
    // An empty line stops the search just as end of output does.
    for (QString line = ReadLine(); !line.isEmpty(); line = ReadLine())
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

} // namespace tessaro::bench
