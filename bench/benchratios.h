#pragma once

// The table scripts/bench ends with: every measure beside its target, and whether it is met.

#include <QString>
#include <benchmark/benchmark.h>
#include <chrono>

namespace tessaro::bench {

struct TRatio
{
    QString what;
    QString ours; // the amounts compared, as shown
    QString reference;
    QString value; // the ratio or difference, as shown
    QString target;
    bool pass = false;
};

// A time ratio ours / reference (seconds), shown in milliseconds, against "<= limit".
TRatio TimeRatio(const QString &what, double ours, double reference, double limit);
// Adds a measure to the table; a time ratio also goes into the benchmark's counters.
void Record(benchmark::State &state, const TRatio &ratio, double ours = -1, double reference = -1);
void Record(const TRatio &ratio);
// A line printed under the table (what was not measured, and why).
void Note(const QString &text);
void PrintRatios();
bool AllPass();

// Stops the run with a message: a benchmark whose work failed has no figure to give.
void Require(bool ok, const char *what);

// Where the data of the benchmarks is kept between runs (TESSARO_BENCH_DIR), ending with "/".
QString DataDir();
// Pseudo-random content of size bytes (kept when the file already has that size).
void WriteRandomFile(const QString &path, qint64 size);

template<class F> double TimeIt(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline constexpr qint64 MiB = 1 << 20;

} // namespace tessaro::bench
