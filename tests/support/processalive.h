#pragma once

// Whether a process a test started, or one that process started, is still alive.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThread>
#include <sys/types.h>

namespace tessaro::test {

// True while process pid still runs (a zombie waiting for its reaper counts as ended). Waits up
// to waitMs for it to go, since a killed process needs a moment to be reaped.
inline bool ProcessAlive(qint64 pid, int waitMs = 3000)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        const qsizetype close = fields.lastIndexOf(')');
        if (close > 0 && fields.mid(close + 2, 1) == "Z")
            return false;
        if (deadline.hasExpired())
            return true;
        QThread::msleep(20);
    }
}

// The same for the process whose id the file holds.
inline bool ProcessFromFileAlive(const QString &pidFile, int waitMs = 3000)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool number = false;
    const qint64 pid = f.readAll().trimmed().toLongLong(&number);
    return number && ProcessAlive(pid, waitMs);
}

// A running child of parent whose command line has argument among its arguments; 0 when none
// shows within waitMs.
inline qint64 WaitForChildWith(qint64 parent, const QByteArray &argument, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    do {
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray fields = stat.readAll();
            const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (rest.size() < 2 || rest.at(1).toLongLong() != parent)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument))
                return pid;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return 0;
}

} // namespace tessaro::test
