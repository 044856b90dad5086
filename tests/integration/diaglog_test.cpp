// The diagnostics log as support receives it: tessaro-cli as a process on a virtual register whose
// bootloader update fails after the flash, reporting to the loopback support logger, with
// credentials in the catalogue's address and the program's own keys and package password known.
#include "clibench.h"
#include "package/packagecipher.h"
#include "telemetry/telemetrysettings.h"
#include "util/codepage.h"
#include "util/displaytext.h"

#include <QFile>
#include <QUrl>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class DiagLog : public CliBench
{
};

// The log is written in the ANSI code page, as the driver's own logs are.
QString ReadText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? FromAnsi(f.readAll()) : QString();
}

// A log line without its "[time] [thread] " header.
QString Body(const QString &line)
{
    const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
    return second < 0 ? line : line.mid(second + 2);
}

} // namespace

TEST_F(DiagLog, AFailedUpdateIsLoggedStepByStepWithoutASecret)
{
    const QStringList ids = CreateVirtualBench({Register("0001110149000777")});
    // The register takes the image but cannot tell its bootloader afterwards: the pass fails.
    EditVirtualDevice(ids[0], [](virt::TVirtualState &s) {
        virt::TFaultEntry fault;
        fault.Method = QStringLiteral("ReadLoaderVersion");
        fault.Code = 107;
        fault.AfterFlash = true;
        s.Faults.push_back(fault);
    });
    QUrl catalogue(Served.CatalogueUrl());
    catalogue.setUserName(QStringLiteral("engineer"));
    catalogue.setPassword(QStringLiteral("Cat4logPass"));
    catalogue.setQuery(QStringLiteral("token=T0kenInQuery"));
    const QString log = NewTempDir(QStringLiteral("diag")) + QStringLiteral("/tessaro.log");

    const TProgramRun run = Run(QStringList {QStringLiteral("--catalogue"), catalogue.toString(),
                                             QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--yes"),
                                             QStringLiteral("--log"), log, QStringLiteral("--verbose")}
                                + Served.ReportingOptions());
    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString() << run.Err.toStdString();
    const QString text = ReadText(log);
    ASSERT_FALSE(text.isEmpty());

    const QString packageUrl = Served.Server.Url(QStringLiteral("/firmware/pkg.zip"));
    const std::vector<std::pair<const char *, QString>> steps = {
        {"the catalogue's address and answer",
         QStringLiteral("GET %1: HTTP 200, ").arg(DisplayUrl(catalogue.toString()))},
        {"the package's address and answer", QStringLiteral("GET %1: HTTP 200, ").arg(packageUrl)},
        {"the package's digest", QStringLiteral("package loaded: %1, SHA-256 ").arg(packageUrl)},
        {"the register's identity", QStringLiteral("register: serial 0001110149000777, ")},
        {"the tool's version asked", QStringLiteral("tool run: ('%1', '-V')").arg(DfuSim())},
        {"the tool's exit status and output", QStringLiteral("tool exit status 0; output: '")},
        {"the flash's command line", QStringLiteral("', '-D', '")},
        {"the wait before the tool", QStringLiteral("wait 3000 ms")},
        {"the wait for the restart", QStringLiteral("wait 20000 ms")},
        {"the table backup's counts", QStringLiteral("tables saved: ")},
        {"the driver call that failed, with its code", QStringLiteral("driver ReadLoaderVersion: code 107 (")},
        {"the step that failed", QStringLiteral("step bootloader failed")},
        {"the report's status", QStringLiteral("report sent to ")},
        {"the outcome", QStringLiteral("check ended: bootloader-failed")},
        {"the exit status", QStringLiteral("exit status 2")},
    };
    for (const auto &[what, line] : steps)
        EXPECT_TRUE(text.contains(line)) << what << ": " << line.toStdString() << "\n" << text.toStdString();

    const QStringList secrets
        = {QStringLiteral("Cat4logPass"), QStringLiteral("T0kenInQuery"), PackagePassword(ProcessSettings()),
           telemetry::DefaultRegistryApiKey, telemetry::DefaultLoggerApiKey};
    for (const QString &secret : secrets) {
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(run.Err.contains(secret)) << secret.toStdString();
    }

    // --verbose: every line of the file on standard error as well.
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        EXPECT_TRUE(run.Err.contains(Body(line))) << line.toStdString();
}

TEST_F(DiagLog, ALogThatCannotBeWrittenIsToldOnceAndTheUpdateGoesOn)
{
    CreateVirtualBench({Register("0001110149000778", 106)}); // nothing to flash
    // Two missing folders: the log makes one level only, so the file cannot be opened.
    const QString blocked = NewTempDir(QStringLiteral("blocked")) + QStringLiteral("/missing/deeper/tessaro.log");

    const TProgramRun run = Run(Update({QStringLiteral("--yes"), QStringLiteral("--log"), blocked}));
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(run.Err.count(QStringLiteral("не записывается")), 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО."))) << run.Out.toStdString();
    EXPECT_FALSE(QFile::exists(blocked));
}
