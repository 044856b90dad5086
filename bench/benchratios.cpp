/*
 * Gathers the figures benchmarks want shown and prints them as one table after all have run.
 * Record and Note append to process-wide lists held in function-local statics; PrintRatios and
 * AllPass read those lists, so they give the whole picture only after every benchmark has
 * recorded. Setup helpers live here too: Require ends the process on failure, DataDir fixes the
 * data folder on first use, WriteRandomFile produces repeatable filler data.
 */
#include "benchratios.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tessaro::bench {

namespace {

std::vector<TRatio> &Ratios()
{
    static std::vector<TRatio> ratios;
    return ratios;
}

QStringList &Notes()
{
    static QStringList notes;
    return notes;
}

QString Ms(double seconds)
{
    return QStringLiteral("%1 ms").arg(seconds * 1000.0, 0, 'f', 1);
}

} // namespace

TRatio TimeRatio(const QString &what, double ours, double reference, double limit)
{
    // Ours 0.120 s against 0.100 s shows "120.0 ms", "100.0 ms", "1.200", "<= 1.10" and fails.
    const double value = ours / reference;
    return {what,
            Ms(ours),
            Ms(reference),
            QString::number(value, 'f', 3),
            QStringLiteral("<= %1").arg(limit, 0, 'f', 2),
            value <= limit};
}

void Record(benchmark::State &state, const TRatio &ratio, double ours, double reference)
{
    // The default -1 arguments leave the counters out; the ratio still goes into the table.
    if (ours >= 0 && reference > 0) {
        state.counters["ours_ms"] = ours * 1000.0;
        state.counters["reference_ms"] = reference * 1000.0;
        state.counters["ratio"] = ours / reference;
    }
    Record(ratio);
}

void Record(const TRatio &ratio)
{
    Ratios().push_back(ratio);
}

void Note(const QString &text)
{
    Notes() << text;
}

void PrintRatios()
{
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e,
                         const QString &f) {
        // Fixed column widths keep every row aligned under the header.
        std::printf("%-58s %14s %14s %12s %16s  %s\n", a.toLocal8Bit().constData(), b.toLocal8Bit().constData(),
                    c.toLocal8Bit().constData(), d.toLocal8Bit().constData(), e.toLocal8Bit().constData(),
                    f.toLocal8Bit().constData());
    };
    std::printf("\n");
    line(QStringLiteral("measure"), QStringLiteral("ours"), QStringLiteral("reference"), QStringLiteral("ratio"),
         QStringLiteral("target"), QStringLiteral("result"));
    for (const TRatio &r : Ratios())
        line(r.what, r.ours, r.reference, r.value, r.target, r.pass ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    for (const QString &note : Notes())
        std::printf("note: %s\n", note.toLocal8Bit().constData());
    std::fflush(stdout);
}

bool AllPass()
{
    for (const TRatio &r : Ratios())
        if (!r.pass)
            return false;
    return true;
}

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
}

QString DataDir()
{
    // Evaluated once on the first call; later changes to the variable or the working folder have
    // no effect.
    static const QString dir = [] {
        QString d = qEnvironmentVariable("TESSARO_BENCH_DIR");
        if (d.isEmpty())
            d = QDir::currentPath() + QStringLiteral("/bench-data");
        QDir().mkpath(d);
        return QDir(d).absolutePath() + QLatin1Char('/');
    }();
    return dir;
}

void WriteRandomFile(const QString &path, qint64 size)
{
    // A matching size counts as up to date; the content is not checked.
    if (QFileInfo(path).size() == size)
        return;
    QFile f(path);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write data");
    std::vector<quint64> buffer(MiB / 8);
    // The seed depends only on size, so equal sizes always give the same bytes.
    quint64 state = 0x9E3779B97F4A7C15ull ^ static_cast<quint64>(size);
    // The last chunk may be partial: 1.5 MiB is written as 1 MiB and then 0.5 MiB.
    for (qint64 done = 0; done < size; done += MiB) {
        for (quint64 &w : buffer) {
            // One xorshift step per 64-bit word.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            w = state;
        }
        Require(f.write(reinterpret_cast<const char *>(buffer.data()), std::min(MiB, size - done))
                    == std::min(MiB, size - done),
                "cannot write data");
    }
}

} // namespace tessaro::bench
