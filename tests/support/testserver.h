#pragma once

// Runs tools/tessaro-testserver as a child process for one test: starts it on free loopback ports,
// reads the address lines it prints, and stops it (stdin closed, then SIGTERM, then kill).
#include "loopbackport.h"
#include "testenv.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace tessaro::test {

class TTestServer
{
public:
    TTestServer() = default;
    TTestServer(const TTestServer &) = delete;
    TTestServer &operator=(const TTestServer &) = delete;
    ~TTestServer() { Stop(); }

    // A loopback port nothing listens on, for "unreachable" cases.
    static int UnusedLoopbackPort() { return tessaro::UnusedLoopbackPort(); }

    static QString Program() { return BuildDir() + QStringLiteral("/tools/tessaro-testserver/tessaro-testserver"); }

    // Starts the server with arguments ("--port 0" unless they name a port, and "--exit-on-stdin-close"
    // are added) and waits
    // until it has printed a line for each of the prefixes ("http", "registry", "logger", ...).
    // False, with Error() saying why, when it exits or stays silent.
    bool Start(const QStringList &arguments, const QStringList &prefixes = {QStringLiteral("http")}, int waitMs = 15000)
    {
        Stop();
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList all = arguments;
        if (!all.contains(QStringLiteral("--port")))
            all << QStringLiteral("--port") << QStringLiteral("0");
        FProcess->start(Program(), all << QStringLiteral("--exit-on-stdin-close"));
        if (!FProcess->waitForStarted(waitMs)) {
            FError = QStringLiteral("cannot start %1: %2").arg(Program(), FProcess->errorString());
            return false;
        }
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            while (FProcess->canReadLine()) {
                const QString line = QString::fromUtf8(FProcess->readLine()).trimmed();
                const qsizetype colon = line.indexOf(QStringLiteral(": "));
                if (colon > 0)
                    FAddresses.insert(line.left(colon), line.mid(colon + 2));
            }
            bool all = true;
            for (const QString &prefix : prefixes)
                all = all && FAddresses.contains(prefix);
            if (all)
                return true;
            if (FProcess->state() != QProcess::Running || deadline.hasExpired()) {
                FError = QStringLiteral("the test server did not start: %1")
                             .arg(QString::fromLocal8Bit(FProcess->readAllStandardError()));
                return false;
            }
            FProcess->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)));
        }
    }

    // The address printed for a prefix, e.g. Address("http") == "http://127.0.0.1:PORT".
    QString Address(const QString &prefix = QStringLiteral("http")) const { return FAddresses.value(prefix); }
    QString Url(const QString &path) const { return Address() + path; }
    QString Error() const { return FError; }

    void Stop()
    {
        if (!FProcess)
            return;
        if (FProcess->state() != QProcess::NotRunning) {
            FProcess->closeWriteChannel();
            if (!FProcess->waitForFinished(3000)) {
                FProcess->terminate();
                if (!FProcess->waitForFinished(3000)) {
                    FProcess->kill();
                    FProcess->waitForFinished(3000);
                }
            }
        }
        FProcess.reset();
        FAddresses.clear();
    }

private:
    std::unique_ptr<QProcess> FProcess;
    QMap<QString, QString> FAddresses;
    QString FError;
};

} // namespace tessaro::test
