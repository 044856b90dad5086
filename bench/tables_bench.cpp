// Settings tables on a virtual register with 10,000 cells: backup, verification and restore,
// each with its progress texts built, serialised, parsed and applied per cell. What counts is
// the program's own time per cell beyond the driver calls, so every operation is timed next to
// a loop that makes exactly the same driver calls and nothing else, in the same run.
#include "benchdevice.h"

#include "device/untdriver.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "log/logfile.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/settings.h"
#include "util/uiport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

namespace tessaro {
namespace {

constexpr int TableCount = 20;
constexpr int RowCount = 50;
constexpr int FieldCount = 10;
constexpr int CellCount = TableCount * RowCount * FieldCount;
// Restore writes only what differs: this share of the cells is changed before each restore.
constexpr int ChangedEvery = 100;
constexpr double OwnLimitUs = 50.0;
const QString DeviceId = QStringLiteral("bench-tables");
const QString Serial = QStringLiteral("0001110149000777");

// The progress window's work on the texts, without widgets: the description is parsed and the
// label templates kept; every update is parsed and its values put into the bars and labels.
class TApplyingProgressWindow : public IProgressWindow
{
public:
    void Do_Show(QObject *, const QString &params) override
    {
        const nlohmann::json d = nlohmann::json::parse(params.toStdString());
        for (const auto &label : d["form"]["controls"]["label"])
            FTemplates[label["name"].get<std::string>()] = QString::fromStdString(label["caption"].get<std::string>());
    }
    void DoProgress(QObject *, const QString &params) override
    {
        const nlohmann::json u = nlohmann::json::parse(params.toStdString(), nullptr, false);
        if (u.is_discarded() || !u.contains("progress"))
            return;
        const auto &p = u["progress"];
        FBar1 = p["progress1"].get<int>();
        FBar2 = p["progress2"].get<int>();
        for (const char *name : {"label1", "label2"})
            FLabels[name] = QString(FTemplates[name])
                                .replace(QStringLiteral("%s"), QString::fromStdString(p[name].get<std::string>()));
        benchmark::DoNotOptimize(FBar1 + FBar2);
    }
    void Do_Hide(QObject *, const QString &) override { FLabels.clear(); }

private:
    std::map<std::string, QString> FTemplates;
    std::map<std::string, QString> FLabels;
    int FBar1 = 0;
    int FBar2 = 0;
};

class TBenchUserInterface : public TNullUserInterface
{
public:
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override
    {
        return std::make_unique<TApplyingProgressWindow>();
    }
};

using bench::CellIsText;
using bench::CellText;

void CreateDevice()
{
    std::vector<int> tables;
    for (int t = 1; t <= TableCount; ++t)
        tables.push_back(t);
    QString error;
    if (!bench::CreateBenchDevice(DeviceId, Serial, tables, RowCount, FieldCount, &error))
        qFatal("%s", qPrintable(error));
}

void ChangeCells()
{
    virt::TVirtualStore store(virt::VirtualStatePath(DeviceId));
    store.Update([](virt::TVirtualState &s) {
        int n = 0;
        for (int t = 1; t <= TableCount; ++t)
            for (int f = 1; f <= FieldCount; ++f)
                for (int r = 1; r <= RowCount; ++r, ++n) {
                    if (n % ChangedEvery != 0 || (t == 18 && f == 1 && r == 1))
                        continue;
                    virt::TVirtualField &field = s.Tables[t].Fields[f - 1];
                    if (field.IsText)
                        field.Texts[r - 1] = QStringLiteral("сброшено");
                    else
                        field.Ints[r - 1] = 0;
                }
        return true;
    });
}

// Time spent inside driver calls, as a cross-check of the comparison with the loop: the writes
// of the virtual register go to disk and vary from run to run more than the program's work.
double &InDriverSeconds()
{
    static double seconds = 0;
    return seconds;
}

class TTimedBackend : public IMirvaltBackend
{
public:
    int Call(TMirvaltMethod method, TMirvaltProperties &props) override
    {
        const auto start = std::chrono::steady_clock::now();
        const int code = FInner.Call(method, props);
        InDriverSeconds() += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return code;
    }
    int UpdateFirmwareStatus(TMirvaltProperties &props) override { return FInner.UpdateFirmwareStatus(props); }
    QString UpdateFirmwareStatusMessage(TMirvaltProperties &props) override
    {
        return FInner.UpdateFirmwareStatusMessage(props);
    }

private:
    virt::TVirtualBackend FInner {DeviceId, Clock()};
};

// The register behind a timing backend, in a context of the program's own ports.
TDeviceContext &Context()
{
    static TDriverHost host(nullptr, Clock());
    static TDeviceContext context = [] {
        host.Reset(std::make_unique<TDriver>(std::make_unique<TTimedBackend>(), Clock()));
        return TDeviceContext {UserInterface(), Clock(), ProcessSettings(), LogFile(), host};
    }();
    return context;
}

TDriver &Drv()
{
    return Context().Driver.Get();
}

// The first mismatch, for the message that stops the run.
QString MismatchText(const TVerifyError &e)
{
    return QStringLiteral("table %1 row %2 field %3").arg(e.Table).arg(e.Row).arg(e.Number);
}

// The driver calls the table object makes besides the cells: the serial, and the table list.
void ListCalls(TDriver &drv, int serialReads)
{
    for (int i = 0; i < serialReads; ++i)
        ReadECRSerial(drv);
    drv.GetECRStatus();
    for (int n = 1;; ++n) {
        drv.TableNumber = n;
        if (drv.GetTableStruct() != 0)
            break;
    }
}

using TOp = std::function<void()>;

double Seconds(const TOp &op)
{
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TFigure
{
    std::string name;
    double programUs = 1e300; // per cell, fastest run
    double loopUs = 1e300; // per cell, fastest run of the driver-only loop
    double callsInProgramUs = 0; // per cell, driver calls inside that fastest program run
    double Own() const { return programUs - loopUs; }
};
std::vector<TFigure> &Figures()
{
    static std::vector<TFigure> figures;
    return figures;
}

// Runs the driver-only loop and the program's operation alternately, each on the same device
// state; keeps the fastest run of each, which is the least disturbed by the rest of the machine.
void Measure(benchmark::State &state, const std::string &name, const TOp &prepare, const TOp &driverOnly,
             const TOp &program)
{
    TFigure figure {name};
    for (auto _ : state) {
        prepare();
        figure.loopUs = std::min(figure.loopUs, Seconds(driverOnly) * 1e6 / CellCount);
        prepare();
        InDriverSeconds() = 0;
        const double own = Seconds(program);
        state.SetIterationTime(own);
        if (own * 1e6 / CellCount < figure.programUs) {
            figure.programUs = own * 1e6 / CellCount;
            figure.callsInProgramUs = InDriverSeconds() * 1e6 / CellCount;
        }
    }
    state.counters["program_us_per_cell"] = figure.programUs;
    state.counters["loop_us_per_cell"] = figure.loopUs;
    state.counters["own_us_per_cell"] = figure.Own();
    state.counters["outside_calls_us_per_cell"] = figure.programUs - figure.callsInProgramUs;
    Figures().push_back(figure);
}

TECRTables &Wire(TECRTables &tables, IProgressWindow &window)
{
    tables.SetOnShowProgress([&](QObject *s, const QString &p) { window.Do_Show(s, p); });
    tables.SetOnProgress([&](QObject *s, const QString &p) { window.DoProgress(s, p); });
    tables.SetOnHideProgress([&](QObject *s, const QString &p) { window.Do_Hide(s, p); });
    return tables;
}

void BM_Backup(benchmark::State &state)
{
    Measure(
        state, "backup", [] {},
        [] {
            TDriver &drv = Drv();
            ListCalls(drv, 1);
            for (int t = 1; t <= TableCount; ++t) {
                drv.TableNumber = t;
                for (int f = 1; f <= FieldCount; ++f) {
                    drv.FieldNumber = f;
                    for (int r = 1; r <= RowCount; ++r) {
                        drv.RowNumber = r;
                        drv.ReadTable();
                    }
                }
            }
        },
        [] {
            const auto window = UserInterface().CreateProgressWindow();
            TECRTables tables(Context());
            Wire(tables, *window).TablesData();
            if (tables.LoadedDataCount() != CellCount)
                qFatal("backup read %d cells", tables.LoadedDataCount());
        });
}

// The cells in file order, with the password and addressing restore and verify use.
void ReadFileCells(TDriver &drv, const std::function<void(int t, int r, int f)> &after = {})
{
    for (int t = 1; t <= TableCount; ++t)
        for (int f = 1; f <= FieldCount; ++f)
            for (int r = 1; r <= RowCount; ++r) {
                drv.Password = 30;
                drv.TableNumber = t;
                drv.RowNumber = r;
                drv.FieldNumber = f;
                drv.ReadTable();
                if (after)
                    after(t, r, f);
            }
}

void BM_Verify(benchmark::State &state)
{
    Measure(
        state, "verification", [] {},
        [] {
            TDriver &drv = Drv();
            ListCalls(drv, 2);
            ReadFileCells(drv);
        },
        [] {
            const auto window = UserInterface().CreateProgressWindow();
            TECRTables tables(Context());
            TVerifyError mismatch;
            if (!Wire(tables, *window).Verify(mismatch))
                qFatal("verification failed: %s", qPrintable(MismatchText(mismatch)));
        });
}

void BM_Restore(benchmark::State &state)
{
    Measure(
        state, "restore", [] { ChangeCells(); },
        [] {
            TDriver &drv = Drv();
            ListCalls(drv, 2);
            int n = 0;
            ReadFileCells(drv, [&](int t, int r, int f) {
                if (n++ % ChangedEvery != 0 || (t == 18 && f == 1 && r == 1))
                    return;
                drv.Password = 30;
                drv.TableNumber = t;
                drv.RowNumber = r;
                drv.FieldNumber = f;
                if (CellIsText(t, f))
                    drv.ValueOfFieldString = CellText(t, r, f);
                else
                    drv.ValueOfFieldInteger = int(bench::CellNumber(t, r, f));
                drv.WriteTable();
            });
        },
        [] {
            const auto window = UserInterface().CreateProgressWindow();
            TECRTables tables(Context());
            Wire(tables, *window).SetTablesData(QString());
        });
    TECRTables check(Context());
    TVerifyError mismatch;
    if (!check.Verify(mismatch))
        qFatal("restore left a difference: %s", qPrintable(MismatchText(mismatch)));
}

BENCHMARK(BM_Backup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Verify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Restore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace tessaro

int main(int argc, char **argv)
{
    // Everything the run writes (the register's state, settings, tables.json) stays in a
    // private folder.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/tessaro-tables-bench-XXXXXX"));
    for (const char *var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        qputenv(var, QFile::encodeName(sandbox.path()));
    QCoreApplication app(argc, argv);
    tessaro::TBenchUserInterface ui;
    tessaro::SetUserInterface(&ui);
    tessaro::SetTablesBaseFolders(sandbox.path() + QStringLiteral("/app"));
    tessaro::CreateDevice();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // own: the program's time per cell minus the driver-only loop's; outside calls: the program's
    // time per cell minus the time its own driver calls took (a cross-check).
    bool pass = true;
    std::printf("\n%-14s %12s %12s %12s %15s %8s\n", "10000 cells", "program", "loop", "own", "outside calls", "limit");
    for (const auto &f : tessaro::Figures()) {
        const bool ok = f.Own() < tessaro::OwnLimitUs;
        pass = pass && ok;
        std::printf("%-14s %9.2f us %9.2f us %9.2f us %12.2f us %5.0f us %s\n", f.name.c_str(), f.programUs, f.loopUs,
                    f.Own(), f.programUs - f.callsInProgramUs, tessaro::OwnLimitUs, ok ? "pass" : "FAIL");
    }
    tessaro::SetUserInterface(nullptr);
    return pass ? 0 : 1;
}
