// The start-up a user waits for: catalogue, download, extraction, decryption and the rules read
// and checked, timed inside one process with the window-free workflow (reporting off, a scripted
// user interface), next to the same steps done with the standard tools on the same data; and a
// second start-up of the same package, which the package cache holds by then, next to the first.
#include "benchprocess.h"
#include "benchratios.h"

#include "app/mainworkflow.h"
#include "device/untdriver.h"
#include "log/logfile.h"
#include "package/packagecache.h"
#include "package/packagecipher.h"
#include "util/clock.h"
#include "util/fileio.h"
#include "util/settings.h"
#include "util/uiport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <limits>

using namespace tessaro;
using namespace tessaro::bench;

namespace {

constexpr double Unset = std::numeric_limits<double>::max();

// Takes the first catalogue entry and keeps every message it is shown: a start-up that shows
// one did not load the package.
class TScriptedUi : public TNullUserInterface
{
public:
    QStringList Messages;
    void ShowMessage(TMsgKind, const QString &text) override { Messages << text; }
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &) override { return 0; }
};

class TBenchView : public IMainView
{
public:
    int MethodIndex() const override { return 0; }
    void SetCheckButtonEnabled(bool) override { }
    void SetMethodControlsEnabled(bool) override { }
    void RequestClose() override { CloseRequested = true; }
    bool CloseRequested = false;
};

// The served folder: a catalogue with one entry and a 32 MiB package (firmware image, rules, tool).
QString MakeServedFolder(const QString &root)
{
    const QString source = DataDir() + QStringLiteral("startup-src/");
    QDir().mkpath(source);
    QDir().mkpath(root + QStringLiteral("firmware"));
    WriteRandomFile(source + QStringLiteral("fw.bin"), 32 * MiB);
    WriteRandomFile(source + QStringLiteral("dfu-util-static.exe"), 256 * 1024);
    QFile rules(source + QStringLiteral("rules.json"));
    Require(rules.open(QIODevice::WriteOnly | QIODevice::Truncate), "rules");
    rules.write(R"({"RULES":[{"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":true,"info":"bench"}]})");
    rules.close();
    const QString zip = root + QStringLiteral("firmware/bench.zip");
    if (!QFileInfo::exists(zip))
        // Without --password: the package password of the settings, which the program uses too.
        Require(RunProcess(QStringLiteral(TESSARO_PACK_EXE), {QStringLiteral("build"), source, zip}).ExitCode == 0,
                "package build failed");
    return zip;
}

void WriteCatalogue(const QString &root, const QString &base)
{
    QFile catalogue(root + QStringLiteral("firmware/firmwareinfo.txt"));
    Require(catalogue.open(QIODevice::WriteOnly | QIODevice::Truncate), "catalogue");
    catalogue.write(
        QStringLiteral("ver2\r\nBench catalogue\r\n// one entry\r\nBench package\r\n%1/firmware/bench.zip\r\n"
                       "32 MiB firmware.\r\n#\r\n")
            .arg(base)
            .toLatin1());
}

void BM_StartupVsPipeline(benchmark::State &state)
{
    const QString root = DataDir() + QStringLiteral("startup-serve/");
    MakeServedFolder(root);
    TChild server(QStringLiteral(TESSARO_TESTSERVER_EXE), {QStringLiteral("--root"), root});
    const QString base = server.WaitForLine(QStringLiteral("http: "));
    Require(!base.isEmpty(), "test server did not start");
    WriteCatalogue(root, base);
    const QString catalogueUrl = base + QStringLiteral("/firmware/firmwareinfo.txt");
    const QString packageUrl = base + QStringLiteral("/firmware/bench.zip");

    const QString programFolder = DataDir() + QStringLiteral("startup-program/"); // no url.txt here
    QDir().mkpath(programFolder);
    const QString pipeRoot = DataDir() + QStringLiteral("startup-pipeline/");

    TScriptedUi ui;
    IUserInterface *previous = SetUserInterface(&ui);
    TDriverHost driver(nullptr, Clock()); // the start-up reads no device
    TDeviceContext context {ui, Clock(), ProcessSettings(), LogFile(), driver};
    // The first start-up of each iteration finds the package cache empty, the second finds the
    // package the first one kept.
    TPackageCache cache(context);
    Require(cache.Folder().startsWith(DataDir()), "the package cache is not in the benchmark's folder");
    const auto startUp = [&] {
        TBenchView view;
        TWorkflowOptions options;
        options.CatalogueUrl = catalogueUrl;
        options.ProgramFolder = programFolder;
        TMainWorkflow workflow(context, view, options);
        ui.Messages.clear();
        const double seconds = TimeIt([&] {
            Require(workflow.FormCreate({QStringLiteral("NOLOG")}), "the start-up chose no package");
            workflow.FormShow();
        });
        Require(ui.Messages.isEmpty() && workflow.PackageLoaded() && !view.CloseRequested
                    && workflow.Rules().size() == 1
                    && QFileInfo(workflow.PackageFolder() + QStringLiteral("fw.bin")).size() == 32 * MiB,
                "the start-up did not load the package and its rules");
        workflow.FormClose();
        return seconds;
    };
    // The password the package was built with (the settings'), read once outside the clock.
    const QString password = PackagePassword(context.Settings);
    double ours = Unset, ref = Unset, second = Unset, check = Unset;
    for (auto _ : state) {
        Require(cache.Clear(), "the package cache could not be emptied");
        const double a = startUp();
        const double c = startUp();
        Require(TPackageCache(context).Find(packageUrl).has_value(), "the start-up kept no copy of the package");
        // The part of a second start-up that no speed-up may skip: the cache checks its copy's
        // SHA-256 before each use.
        check
            = std::min(check, TimeIt([&] {
                           Require(!FileSha256(cache.ContentPath(packageUrl)).isEmpty(), "the kept copy is unreadable");
                       }));

        QDir(pipeRoot).removeRecursively();
        QDir().mkpath(pipeRoot + QStringLiteral("encrypt"));
        const double b = TimeIt([&] {
            Require(RunProcess(QStringLiteral("curl"),
                               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                pipeRoot + QStringLiteral("firmwareinfo.txt"), catalogueUrl, QStringLiteral("-o"),
                                pipeRoot + QStringLiteral("arhive.zip"), packageUrl})
                            .ExitCode
                        == 0,
                    "curl failed");
            Require(RunProcess(QStringLiteral("unzip"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), pipeRoot + QStringLiteral("arhive.zip"),
                                QStringLiteral("-d"), pipeRoot + QStringLiteral("encrypt")})
                            .ExitCode
                        == 0,
                    "unzip failed");
            // No standard tool knows the package cipher: the library decrypts each member here.
            for (const QString &name : QDir(pipeRoot + QStringLiteral("encrypt")).entryList(QDir::Files, QDir::Name))
                DecryptPackageFile(pipeRoot + name, pipeRoot + QStringLiteral("encrypt/") + name, password);
        });
        Require(QFileInfo(pipeRoot + QStringLiteral("fw.bin")).size() == 32 * MiB, "the pipeline did not decrypt");
        ours = std::min(ours, a);
        ref = std::min(ref, b);
        second = std::min(second, c);
        state.SetIterationTime(a);
    }
    SetUserInterface(previous);
    Record(
        state,
        TimeRatio(QStringLiteral("start-up to rules loaded, 32 MiB package, vs curl+unzip+decrypt"), ours, ref, 1.20),
        ours, ref);
    Record(TimeRatio(QStringLiteral("second start-up, same package from the package cache, vs first"), second, ours,
                     0.20));
    state.counters["second_ms"] = second * 1000.0;
    Note(QStringLiteral("SHA-256 check of the kept 32 MiB package alone: %1 ms, %2 of the first start-up.")
             .arg(check * 1000.0, 0, 'f', 1)
             .arg(check / ours, 0, 'f', 2));
}
BENCHMARK(BM_StartupVsPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
