#pragma once

// Whether a process a test's script started is still alive.
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

namespace tessaro::test {

// True while the process whose id the file holds still runs (a zombie waiting for its reaper counts
// as ended). Waits up to waitMs for it to go, since a killed process needs a moment to be reaped.
inline bool ProcessFromFileAlive(const QString &pidFile, int waitMs = 3000)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = f.readAll().trimmed();
    if (pid.isEmpty())
        return false;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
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

} // namespace tessaro::test
