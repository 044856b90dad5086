#pragma once

// Files a test writes, small shell scripts standing in for console tools, and a way to tell
// whether a process they started is still alive.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThread>
#include <gtest/gtest.h>

namespace tessaro::test {

// Writes a file whole, replacing what was there.
inline void WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// Writes an executable shell script and returns its path.
inline QString WriteScript(const QString &folder, const QString &name, const QByteArray &body)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    WriteText(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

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
