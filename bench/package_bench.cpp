// Speed of the package side next to the standard tools on the same data. Each benchmark runs
// ours and the reference alternately in every iteration (the machine is shared, so load drifts)
// and reports the best time of each; the table at the end gives the ratios against the targets.
#include "benchprocess.h"

#include "package/inetutils.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <limits>
#include <unistd.h>
#include <vector>

using namespace tessaro;
using namespace tessaro::bench;

namespace {

constexpr qint64 MiB = 1 << 20;
const QString Password = QStringLiteral("bench-password");

struct TRatio
{
    QString what;
    double ours = 0;
    double reference = 0;
    QString unit;
    double value = 0;
    QString target;
    bool pass = false;
};
std::vector<TRatio> &Ratios()
{
    static std::vector<TRatio> ratios;
    return ratios;
}

QString DataDir()
{
    static const QString dir = [] {
        QString d = qEnvironmentVariable("TESSARO_BENCH_DIR");
        if (d.isEmpty())
            d = QDir::currentPath() + QStringLiteral("/bench-data");
        QDir().mkpath(d);
        return QDir(d).absolutePath() + QLatin1Char('/');
    }();
    return dir;
}

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
}

// Pseudo-random content (fast; the cipher does not care where the bytes come from).
void WriteRandomFile(const QString &path, qint64 size)
{
    if (QFileInfo(path).size() == size)
        return;
    QFile f(path);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write data");
    std::vector<quint64> buffer(MiB / 8);
    quint64 state = 0x9E3779B97F4A7C15ull ^ static_cast<quint64>(size);
    for (qint64 done = 0; done < size; done += MiB) {
        for (quint64 &w : buffer) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            w = state;
        }
        f.write(reinterpret_cast<const char *>(buffer.data()), std::min(MiB, size - done));
    }
}

// The encrypted member, and its body alone (what openssl gets: same bytes without the nonce).
struct TMember
{
    QString encrypted;
    QString body;
};

TMember MakeMember(qint64 size)
{
    const QString base = DataDir() + QStringLiteral("member-%1MiB").arg(size / MiB);
    const QString plain = base + QStringLiteral(".plain");
    TMember m {base + QStringLiteral(".enc"), base + QStringLiteral(".body")};
    WriteRandomFile(plain, size);
    if (QFileInfo(m.encrypted).size() != size + 8)
        EncryptPackageFile(m.encrypted, plain, Password);
    if (QFileInfo(m.body).size() != size) {
        QFile in(m.encrypted), out(m.body);
        Require(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate), "body");
        in.seek(8);
        while (!in.atEnd())
            out.write(in.read(MiB));
    }
    return m;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

double Ms(double seconds)
{
    return seconds * 1000.0;
}

template<class F> double TimeIt(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Record(benchmark::State &state, TRatio ratio)
{
    state.counters["ours_ms"] = Ms(ratio.ours);
    state.counters["reference_ms"] = Ms(ratio.reference);
    state.counters["ratio"] = ratio.value;
    Ratios().push_back(std::move(ratio));
}

// Whole-process time of `tessaro-pack decrypt` against `openssl enc -d -aes-256-cbc -nopad`.
void BM_DecryptVsOpenSsl(benchmark::State &state)
{
    const TMember member = MakeMember(256 * MiB);
    QFile enc(member.encrypted);
    Require(enc.open(QIODevice::ReadOnly), "member");
    const QByteArray nonce = enc.read(8);
    const TPackageKey key = PackageKey(Password);
    const QString keyHex = Hex(QByteArray(reinterpret_cast<const char *>(key.data()), 32));
    const QString ivHex = Hex(nonce + QByteArray(8, '\0'));
    const QString outOurs = DataDir() + QStringLiteral("decrypted-ours");
    const QString outRef = DataDir() + QStringLiteral("decrypted-openssl");
    double ours = std::numeric_limits<double>::max(), ref = ours;
    for (auto _ : state) {
        const TProcessResult a = RunProcess(
            QStringLiteral(TESSARO_PACK_EXE),
            {QStringLiteral("decrypt"), member.encrypted, outOurs, QStringLiteral("--password"), Password});
        const TProcessResult b
            = RunProcess(QStringLiteral("openssl"),
                         {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                          QStringLiteral("-nopad"), QStringLiteral("-K"), keyHex, QStringLiteral("-iv"), ivHex,
                          QStringLiteral("-in"), member.body, QStringLiteral("-out"), outRef});
        Require(a.ExitCode == 0 && b.ExitCode == 0, "decrypt failed");
        ours = std::min(ours, a.Seconds);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a.Seconds);
    }
    Require(QFileInfo(outOurs).size() == 256 * MiB, "decrypted size");
    // Throughput ratio: the same bytes, so it is the inverse of the time ratio.
    const double value = ref / ours;
    Record(state,
           {QStringLiteral("decrypt 256 MiB, throughput vs openssl enc"), ours, ref, QStringLiteral("x"), value,
            QStringLiteral(">= 0.90"), value >= 0.90});
}
BENCHMARK(BM_DecryptVsOpenSsl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Peak resident memory of `tessaro-pack decrypt` for a small and a large member.
void BM_DecryptPeakMemory(benchmark::State &state)
{
    const TMember small = MakeMember(1 * MiB);
    const TMember large = MakeMember(256 * MiB);
    long rssSmall = 0, rssLarge = 0;
    for (auto _ : state) {
        const auto run = [](const TMember &m) {
            const TProcessResult r
                = RunProcess(QStringLiteral(TESSARO_PACK_EXE),
                             {QStringLiteral("decrypt"), m.encrypted, DataDir() + QStringLiteral("decrypted-rss"),
                              QStringLiteral("--password"), Password});
            Require(r.ExitCode == 0, "decrypt failed");
            return r.PeakRssKib;
        };
        rssSmall = std::max(rssSmall, run(small));
        rssLarge = std::max(rssLarge, run(large));
    }
    const double diffMiB = static_cast<double>(rssLarge - rssSmall) / 1024.0;
    state.counters["rss_1MiB_kib"] = static_cast<double>(rssSmall);
    state.counters["rss_256MiB_kib"] = static_cast<double>(rssLarge);
    Ratios().push_back({QStringLiteral("decrypt peak memory, 256 MiB vs 1 MiB member"), rssLarge / 1024.0,
                        rssSmall / 1024.0, QStringLiteral("MiB"), diffMiB, QStringLiteral("<= 8 MiB apart"),
                        std::abs(diffMiB) <= 8.0});
}
BENCHMARK(BM_DecryptPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

// ExtractPackage (in process) against `unzip` on a 64 MiB package as tessaro-pack builds it.
void BM_ExtractVsUnzip(benchmark::State &state)
{
    const QString source = DataDir() + QStringLiteral("package-src/");
    QDir().mkpath(source);
    WriteRandomFile(source + QStringLiteral("fw.bin"), 64 * MiB);
    const QString zip = DataDir() + QStringLiteral("package-64MiB.zip");
    if (!QFileInfo::exists(zip))
        Require(RunProcess(QStringLiteral(TESSARO_PACK_EXE),
                           {QStringLiteral("build"), source, zip, QStringLiteral("--password"), Password})
                        .ExitCode
                    == 0,
                "build failed");
    const QString oursRoot = DataDir() + QStringLiteral("extract-ours/");
    const QString refRoot = DataDir() + QStringLiteral("extract-unzip/");
    QDir().mkpath(oursRoot);
    QFile::remove(oursRoot + QLatin1String(PackageArchiveName));
    Require(QFile::link(zip, oursRoot + QLatin1String(PackageArchiveName)), "link");
    double ours = std::numeric_limits<double>::max(), ref = ours;
    for (auto _ : state) {
        QDir(oursRoot + QStringLiteral("encrypt")).removeRecursively();
        QDir(refRoot).removeRecursively();
        const double a = TimeIt([&] { ExtractPackage(oursRoot); });
        const TProcessResult b = RunProcess(
            QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), refRoot});
        Require(b.ExitCode == 0, "unzip failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a);
    }
    const double value = ours / ref;
    Record(state,
           {QStringLiteral("extract 64 MiB package, time vs unzip"), ours, ref, QStringLiteral("x"), value,
            QStringLiteral("<= 1.10"), value <= 1.10});
}
BENCHMARK(BM_ExtractVsUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef TESSARO_TESTSERVER_EXE
// DownloadToFile (in process) against `curl -o`, both from tessaro-testserver on loopback.
void BM_DownloadVsCurl(benchmark::State &state)
{
    const QString root = DataDir() + QStringLiteral("serve/");
    QDir().mkpath(root);
    WriteRandomFile(root + QStringLiteral("big.bin"), 256 * MiB);
    TChild server(QStringLiteral(TESSARO_TESTSERVER_EXE), {QStringLiteral("--root"), root});
    QString base;
    for (QString line = server.ReadLine(); !line.isEmpty(); line = server.ReadLine()) {
        if (line.startsWith(QStringLiteral("http: "))) {
            base = line.mid(6).trimmed();
            break;
        }
    }
    Require(!base.isEmpty(), "test server did not start");
    const QString url = base + QStringLiteral("/big.bin");
    const QString outOurs = DataDir() + QStringLiteral("download-ours");
    const QString outRef = DataDir() + QStringLiteral("download-curl");
    double ours = std::numeric_limits<double>::max(), ref = ours;
    for (auto _ : state) {
        bool ok = false;
        const double a = TimeIt([&] { ok = DownloadToFile(url, outOurs); });
        const TProcessResult b = RunProcess(
            QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), outRef, url});
        Require(ok && b.ExitCode == 0, "download failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a);
    }
    Require(QFileInfo(outOurs).size() == 256 * MiB, "downloaded size");
    const double value = ours / ref;
    Record(state,
           {QStringLiteral("download 256 MiB from loopback, time vs curl -o"), ours, ref, QStringLiteral("x"), value,
            QStringLiteral("<= 1.10"), value <= 1.10});
}
BENCHMARK(BM_DownloadVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

void PrintRatios()
{
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e,
                         const QString &f) {
        std::printf("%-50s %14s %14s %10s %16s  %s\n", a.toLocal8Bit().constData(), b.toLocal8Bit().constData(),
                    c.toLocal8Bit().constData(), d.toLocal8Bit().constData(), e.toLocal8Bit().constData(),
                    f.toLocal8Bit().constData());
    };
    std::printf("\n");
    line(QStringLiteral("measure"), QStringLiteral("ours"), QStringLiteral("reference"), QStringLiteral("ratio"),
         QStringLiteral("target"), QStringLiteral("result"));
    for (const TRatio &r : Ratios()) {
        const bool times = r.unit == QLatin1String("x");
        const auto amount = [&](double v) {
            return times ? QStringLiteral("%1 ms").arg(Ms(v), 0, 'f', 1) : QStringLiteral("%1 MiB").arg(v, 0, 'f', 1);
        };
        line(r.what, amount(r.ours), amount(r.reference),
             times ? QString::number(r.value, 'f', 3) : QStringLiteral("%1 MiB").arg(r.value, 0, 'f', 2), r.target,
             r.pass ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    for (const TRatio &r : Ratios())
        if (!r.pass)
            return 1;
    return 0;
}
