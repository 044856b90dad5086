// The benchmarks scripts/bench runs, then the table of every measure beside its target.
#include "benchratios.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tessaro::bench::PrintRatios();
    return tessaro::bench::AllPass() ? 0 : 1;
}
