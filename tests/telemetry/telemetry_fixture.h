#pragma once

// Shared pieces of the telemetry tests: the program's settings reset per test, the test
// server's HTTPS services started as a child process with a CA the client is told to trust,
// and a time-zone switch.
#include "support/testenv.h"
#include "telemetry/telemetrysettings.h"
#include "testserver.h"
#include "util/errors.h"
#include "util/guid.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <time.h>

namespace tessaro::test {

// Sets TZ for one scope (POSIX form, e.g. "<+03>-3") and restores it.
class TTimeZone
{
public:
    explicit TTimeZone(const char *tz)
        : FHad(qEnvironmentVariableIsSet("TZ"))
        , FOld(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~TTimeZone()
    {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool FHad;
    QByteArray FOld;
};

class TTelemetryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OpenProgramRegistry()->clear();
        FDir = NewTempDir(QStringLiteral("telemetry"));
        SetSetting(telemetry::TimeoutMsKey, 3000);
    }
    void TearDown() override
    {
        FServer.Stop();
        OpenProgramRegistry()->clear();
    }

    static void SetSetting(const QString &key, const QVariant &value)
    {
        auto settings = OpenProgramRegistry();
        settings->setValue(key, value);
        settings->sync();
    }

    QString Path(const QString &name) const { return FDir + QLatin1Char('/') + name; }

    // The settings the code under test reads: those SetSetting stores.
    const TProgramSettings Settings;
    QString CaFile() const { return Path(QStringLiteral("ca.pem")); }
    QString LoggerDir() const { return Path(QStringLiteral("logger")); }
    QString RegistryRecord() const { return Path(QStringLiteral("registry.jsonl")); }
    QString HttpRecord() const { return Path(QStringLiteral("http.jsonl")); }
    // A plain-HTTP listener that records whatever reaches it: ["--root", folder].
    QStringList PlainListener() const
    {
        const QString root = Path(QStringLiteral("www"));
        QDir().mkpath(root);
        return {QStringLiteral("--root"), root};
    }
    // How many requests the plain-HTTP listener received.
    qsizetype HttpRequestCount() const
    {
        QFile file(HttpRecord());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

    // Starts the services; the generated CA becomes the trusted extra CA unless trustCa is false.
    void StartServer(QStringList arguments, bool trustCa = true)
    {
        QStringList prefixes;
        if (arguments.contains(QStringLiteral("--root"))) {
            prefixes << QStringLiteral("http");
            arguments << QStringLiteral("--record") << HttpRecord();
        }
        if (arguments.contains(QStringLiteral("--logger")))
            arguments << QStringLiteral("--logger-record") << LoggerDir();
        if (arguments.contains(QStringLiteral("--logger")) || arguments.contains(QStringLiteral("--logger-absent")))
            prefixes << QStringLiteral("logger");
        if (arguments.contains(QStringLiteral("--registry-info"))
            || arguments.contains(QStringLiteral("--registry-absent"))) {
            prefixes << QStringLiteral("registry");
            arguments << QStringLiteral("--registry-record") << RegistryRecord();
        }
        arguments << QStringLiteral("--ca-out") << CaFile();
        ASSERT_TRUE(FServer.Start(arguments, prefixes)) << FServer.Error().toStdString();
        if (trustCa)
            SetSetting(telemetry::CaFileKey, CaFile());
    }

    // Writes the registry's info answer and starts a registry (plus a logger when asked).
    void StartRegistry(const QByteArray &info, QStringList more = {})
    {
        QFile file(Path(QStringLiteral("info.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(info);
        file.close();
        StartServer(QStringList {QStringLiteral("--registry-info"), file.fileName()} + more);
    }

    QString RegistryUrl() const { return FServer.Address(QStringLiteral("registry")); }
    QString LoggerUrl() const { return FServer.Address(QStringLiteral("logger")); }

    // Every request body the logger received, in order, byte for byte.
    QList<QByteArray> LoggerBodies() const { return Recorded(QStringLiteral("*.body")); }
    QList<QByteArray> LoggerHeads() const { return Recorded(QStringLiteral("*.head")); }

    // The registry's requests, one JSON text per line.
    QList<QByteArray> RegistryRequests() const
    {
        QFile file(RegistryRecord());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    TTestServer FServer;
    QString FDir;

private:
    QList<QByteArray> Recorded(const QString &pattern) const
    {
        QList<QByteArray> result;
        const QDir dir(LoggerDir());
        for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                result << file.readAll();
        }
        return result;
    }
};

} // namespace tessaro::test
