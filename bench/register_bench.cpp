// The virtual register next to the program: what one cell write costs, and a whole restore of
// 3,000 changed cells by `tessaro-cli tables restore` as a user runs it.
#include "benchdevice.h"
#include "benchprocess.h"
#include "benchratios.h"

#include "device/mirvalt.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "util/clock.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <limits>

using namespace tessaro;
using namespace tessaro::bench;

namespace {

// Matches the tables CreateDevice makes, 1 to 9 plus 18. The cell-write benchmark uses TableCount
// - 1 so that it only writes tables 1 to 9.
constexpr int TableCount = 10;
constexpr int RowCount = 40;
constexpr int FieldCount = 10; // 4,000 cells
// ChangeCells walks the tables in ascending order, each field's rows in turn, 400 cells per table.
// So 3,000 changes cover tables 1 to 7 fully and fields 1 to 5 of table 8, and never reach table
// 18.
constexpr int ChangedCells = 3000;
const QString Serial = QStringLiteral("0001110149000778");

// A register with TableCount tables (table 18 among them, holding the serial) and every cell set.
void CreateDevice(const QString &id)
{
    std::vector<int> tables;
    // Runs 1 to 9; table 18 is added after the loop so the serial has its table.
    for (int i = 1; i < TableCount; ++i)
        tables.push_back(i);
    tables.push_back(18);
    QString error;
    Require(CreateBenchDevice(id, Serial, tables, RowCount, FieldCount, &error), "cannot create the device");
}

// Changes `count` cells (never the serial) in one whole-state write, as another tool would.
void ChangeCells(const QString &id, int count)
{
    // The lambda edits the whole state and returns true. The write only counts if Update reports
    // Ok.
    virt::TVirtualStore store(virt::VirtualStatePath(id));
    Require(store.Update([&](virt::TVirtualState &s) {
        int n = 0;
        for (auto &[number, table] : s.Tables)
            for (int f = 1; f <= FieldCount; ++f)
                for (int r = 1; r <= RowCount && n < count; ++r) {
                    // The serial cell is skipped without counting toward n, so exactly `count`
                    // other cells change when enough exist.
                    if (number == 18 && f == 1 && r == 1)
                        continue;
                    // Indexing relies on CreateDevice giving every table FieldCount fields of
                    // RowCount values each.
                    virt::TVirtualField &field = table.Fields[size_t(f - 1)];
                    if (field.IsText)
                        field.Texts[r - 1] = QStringLiteral("сброшено");
                    else
                        field.Ints[size_t(r - 1)] = 0;
                    ++n;
                }
        return true;
    }) == virt::TVirtualStore::TResult::Ok,
            "cannot change the device");
}

// Returns the map by value, a snapshot that later writes to the store do not alter.
std::map<int, virt::TVirtualTable> Tables(const QString &id)
{
    virt::TVirtualStore store(virt::VirtualStatePath(id));
    const virt::TVirtualState *s = store.Peek();
    Require(s != nullptr, "cannot read the device");
    return s->Tables;
}

// Compares table numbers, field counts, and each field's Ints and Texts; no other field member is
// compared.
bool SameCells(const std::map<int, virt::TVirtualTable> &a, const std::map<int, virt::TVirtualTable> &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[number, table] : a) {
        const auto it = b.find(number);
        if (it == b.end() || it->second.Fields.size() != table.Fields.size())
            return false;
        for (size_t f = 0; f < table.Fields.size(); ++f)
            if (table.Fields[f].Ints != it->second.Fields[f].Ints
                || table.Fields[f].Texts != it->second.Fields[f].Texts)
                return false;
    }
    return true;
}

// WriteTable through the driver, each write changing its cell, in this process: batches of
// writes, the best batch's time per write (the machine is shared, so load drifts).
void BM_VirtualCellWrite(benchmark::State &state)
{
    constexpr int Batch = 2000;
    const QString id = QStringLiteral("bench-cells");
    CreateDevice(id);
    TMirvalt drv(std::make_unique<virt::TVirtualBackend>(id, Clock()));
    drv.Password = 30;
    int n = 0;
    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        const double seconds = TimeIt([&] {
            for (int i = 0; i < Batch; ++i, ++n) {
                // Cycles through 200 cells, 40 rows times 5 fields. For example, n = 45 gives cell
                // 45, row 6, field 1 + 2*1 = 3.
                const int cell = n % (RowCount * (FieldCount / 2));
                // Moves to the next table every 7 writes, cycling 1 to 9. For n = 45 this is 1 + 6
                // % 9 = 7, so table 18 is never written.
                drv.TableNumber = 1 + (n / 7) % (TableCount - 1);
                drv.RowNumber = 1 + cell % RowCount;
                drv.FieldNumber = 1 + 2 * (cell / RowCount); // integer fields
                // The value is at least 1, so no write leaves a cell at the 0 that ChangeCells
                // writes.
                drv.ValueOfFieldInteger = 1 + n % 50000;
                Require(drv.WriteTable() == 0, "WriteTable failed");
            }
        });
        // Keeps the lowest per-write time over all batches, while the reported iteration time is
        // the whole batch.
        best = std::min(best, seconds / Batch);
        state.SetIterationTime(seconds);
    }
    // Every write must have landed in the state another process reads.
    virt::TVirtualStore reader(virt::VirtualStatePath(id));
    // A fresh store reads the file, and the driver's properties still hold the last write's
    // address and value.
    Require(reader.Peek()
                && reader.Peek()
                        ->Table(drv.TableNumber)
                        ->Fields[size_t(drv.FieldNumber - 1)]
                        .Ints[size_t(drv.RowNumber - 1)]
                    == drv.ValueOfFieldInteger,
            "the last write is not in the state file");
    const double perWriteMs = best * 1000.0;
    state.counters["ms_per_write"] = perWriteMs;
    Record(
        {QStringLiteral("virtual register: one cell write (best of %1 x %2 writes)").arg(state.iterations()).arg(Batch),
         QStringLiteral("%1 ms").arg(perWriteMs, 0, 'f', 4), QStringLiteral("-"), QStringLiteral("-"),
         QStringLiteral("<= 0.1 ms"), perWriteMs <= 0.1});
}
// 10 iterations of 2,000 writes each give 20,000 writes in total.
BENCHMARK(BM_VirtualCellWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// `tessaro-cli tables restore` of 3,000 changed cells from the backup `tables save` made.
void BM_CliTablesRestore(benchmark::State &state)
{
    const QString id = QStringLiteral("bench-restore");
    // Every existing virtual register loses its logical devices before entry 0 is pointed at this
    // one.
    for (const QString &other : virt::ListVirtualDeviceIds())
        virt::RemoveLogicalDevicesOf(other);
    CreateDevice(id);
    virt::TLogicalDevice ld;
    ld.Name = QStringLiteral("Bench");
    ld.VirtualDevice = id;
    Require(virt::WriteLogicalDevice(0, ld) == 0, "cannot register the device");
    const QString cli = QStringLiteral(TESSARO_CLI_EXE);
    // One backup of the freshly created state, before any change; every restore returns to it.
    Require(RunProcess(cli, {QStringLiteral("--yes"), QStringLiteral("tables"), QStringLiteral("save")}).ExitCode == 0,
            "tables save failed");
    const auto saved = Tables(id);
    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        // Each iteration changes the cells again, since the previous restore undid the last
        // change. The following check ensures the restore has work to do.
        ChangeCells(id, ChangedCells);
        Require(!SameCells(Tables(id), saved), "the cells did not change");
        const TProcessResult run
            = RunProcess(cli, {QStringLiteral("--yes"), QStringLiteral("tables"), QStringLiteral("restore")});
        Require(run.ExitCode == 0, "tables restore failed");
        // The restore must bring back every cell the backup holds, not just leave the process exit
        // code at 0.
        Require(SameCells(Tables(id), saved), "the restore left cells unwritten");
        // The time is the whole CLI run, process start-up included.
        best = std::min(best, run.Seconds);
        state.SetIterationTime(run.Seconds);
    }
    Record({QStringLiteral("tessaro-cli tables restore, %1 changed cells").arg(ChangedCells),
            QStringLiteral("%1 ms").arg(best * 1000.0, 0, 'f', 1), QStringLiteral("-"), QStringLiteral("-"),
            QStringLiteral("< 500 ms"), best < 0.5});
}
BENCHMARK(BM_CliTablesRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
