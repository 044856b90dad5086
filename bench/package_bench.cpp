// Speed of the package side next to the standard tools on the same data. Each benchmark runs
// ours and the reference alternately in every iteration (the machine is shared, so load drifts)
// and reports the best time of each; the table at the end gives the ratios against the targets.
#include "benchprocess.h"
#include "benchratios.h"

#include "package/inetutils.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <limits>
#include <memory>
#include <unistd.h>
#include <zip.h>

using namespace tessaro;
using namespace tessaro::bench;

namespace {

const QString Password = QStringLiteral("bench-password");
// Starting at the largest double lets the first std::min take the first measurement.
constexpr double Unset = std::numeric_limits<double>::max();

// The encrypted member, and its body alone (what openssl gets: same bytes without the nonce).
struct TMember
{
    QString encrypted;
    QString body;
};

TMember MakeMember(qint64 size)
{
    // Names carry the size, e.g. 256 MiB gives member-256MiB.enc and member-256MiB.body.
    const QString base = DataDir() + QStringLiteral("member-%1MiB").arg(size / MiB);
    const QString plain = base + QStringLiteral(".plain");
    TMember m {base + QStringLiteral(".enc"), base + QStringLiteral(".body")};
    WriteRandomFile(plain, size);
    // The encrypted file is the plain one plus the 8-byte nonce; any other size re-encrypts it.
    if (QFileInfo(m.encrypted).size() != size + 8)
        EncryptPackageFile(m.encrypted, plain, Password);
    if (QFileInfo(m.body).size() != size) {
        QFile in(m.encrypted), out(m.body);
        Require(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate), "body");
        // Skips the nonce so the body is the encrypted bytes alone.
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

// DecryptPackageFile in this process, where the program pays for it, timed as RunWritingProcess
// times a command: the output deleted and the page cache written back before the clock starts.
double DecryptInProcess(const QString &in, const QString &out)
{
    // Done outside TimeIt so deleting and writing back are not timed.
    QFile::remove(out);
    ::sync();
    return TimeIt([&] {
        try {
            DecryptPackageFile(out, in, Password);
        } catch (const Exception &e) {
            // A failed decryption ends the run with the library's message.
            Require(false, qPrintable(e.Message()));
        }
    });
}

// The library's decryption against `openssl enc -d -aes-256-cbc -nopad` on the same bytes.
void BM_DecryptVsOpenSsl(benchmark::State &state)
{
    const TMember member = MakeMember(256 * MiB);
    QFile enc(member.encrypted);
    Require(enc.open(QIODevice::ReadOnly), "member");
    // The first 8 bytes of the member are its nonce.
    const QByteArray nonce = enc.read(8);
    const TPackageKey key = PackageKey(Password);
    // openssl takes the 32-byte key as hex through -K.
    const QString keyHex = Hex(QByteArray(reinterpret_cast<const char *>(key.data()), 32));
    // The IV is the nonce followed by 8 zero bytes, 16 bytes in all.
    const QString ivHex = Hex(nonce + QByteArray(8, '\0'));
    const QString outOurs = DataDir() + QStringLiteral("decrypted-ours");
    const QString outRef = DataDir() + QStringLiteral("decrypted-openssl");
    double ours = Unset, ref = Unset;
    for (auto _ : state) {
        // Ours and openssl run back to back in each iteration, so load changes hit both alike.
        const double a = DecryptInProcess(member.encrypted, outOurs);
        const TProcessResult b
            = RunWritingProcess(QStringLiteral("openssl"),
                                {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                 QStringLiteral("-nopad"), QStringLiteral("-K"), keyHex, QStringLiteral("-iv"), ivHex,
                                 QStringLiteral("-in"), member.body, QStringLiteral("-out"), outRef},
                                outRef);
        Require(b.ExitCode == 0, "openssl failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        // The manual time is ours alone; the reference appears only in the counters and the table.
        state.SetIterationTime(a);
    }
    // Checked once after the loop, on the last decrypted file.
    Require(QFileInfo(outOurs).size() == 256 * MiB, "decrypted size");
    // Throughput ratio: the same bytes, so it is the inverse of the time ratio.
    TRatio ratio = TimeRatio(QStringLiteral("library decrypt 256 MiB, throughput vs openssl enc"), ours, ref, 0);
    ratio.value = QString::number(ref / ours, 'f', 3);
    ratio.target = QStringLiteral(">= 0.90");
    ratio.pass = ref / ours >= 0.90;
    Record(state, ratio, ours, ref);
}
BENCHMARK(BM_DecryptVsOpenSsl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the library's decryption against `cp` of the same encrypted file, which moves the
// same bytes without looking at them; both alternate in every iteration of one run.
void BM_DecryptVsCopy(benchmark::State &state)
{
    // Reuses the same 256 MiB member; MakeMember leaves files whose sizes already match.
    const TMember member = MakeMember(256 * MiB);
    const QString outOurs = DataDir() + QStringLiteral("decrypted-ours");
    const QString outRef = DataDir() + QStringLiteral("copied-cp");
    double ours = Unset, ref = Unset;
    for (auto _ : state) {
        const double a = DecryptInProcess(member.encrypted, outOurs);
        const TProcessResult b = RunWritingProcess(QStringLiteral("cp"), {member.encrypted, outRef}, outRef);
        Require(b.ExitCode == 0, "cp failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a);
    }
    Require(QFileInfo(outOurs).size() == 256 * MiB, "decrypted size");
    // Decryption may take at most 1.3 times as long as copying the same bytes.
    Record(state, TimeRatio(QStringLiteral("library decrypt 256 MiB, time vs cp of the same file"), ours, ref, 1.30),
           ours, ref);
}
BENCHMARK(BM_DecryptVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// Peak resident memory of `tessaro-pack decrypt` for a small and a large member.
void BM_DecryptPeakMemory(benchmark::State &state)
{
    // Measuring two sizes isolates the memory that grows with the member from the fixed cost of
    // the program.
    const TMember small = MakeMember(1 * MiB);
    const TMember large = MakeMember(256 * MiB);
    long rssSmall = 0, rssLarge = 0;
    for (auto _ : state) {
        // Both sizes write to the same output path, each run deleting it first.
        const auto run = [](const TMember &m) {
            const QString out = DataDir() + QStringLiteral("decrypted-rss");
            const TProcessResult r = RunWritingProcess(
                QStringLiteral(TESSARO_PACK_EXE),
                {QStringLiteral("decrypt"), m.encrypted, out, QStringLiteral("--password"), Password}, out);
            Require(r.ExitCode == 0, "decrypt failed");
            return r.PeakRssKib;
        };
        // Memory keeps the largest value over iterations, where times keep the smallest.
        rssSmall = std::max(rssSmall, run(small));
        rssLarge = std::max(rssLarge, run(large));
    }
    // 20480 KiB against 16384 KiB gives 4.00 MiB apart and passes.
    const double diffMiB = static_cast<double>(rssLarge - rssSmall) / 1024.0;
    state.counters["rss_1MiB_kib"] = static_cast<double>(rssSmall);
    state.counters["rss_256MiB_kib"] = static_cast<double>(rssLarge);
    const auto mib = [](long kib) {
        return QStringLiteral("%1 MiB").arg(kib / 1024.0, 0, 'f', 1);
    };
    Record({QStringLiteral("decrypt peak memory, 256 MiB vs 1 MiB member"), mib(rssLarge), mib(rssSmall),
            QStringLiteral("%1 MiB").arg(diffMiB, 0, 'f', 2), QStringLiteral("<= 8 MiB apart"),
            std::abs(diffMiB) <= 8.0});
}
BENCHMARK(BM_DecryptPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

// Deleter for the archive handle: a handle not yet closed is discarded rather than written.
struct TZipDiscard
{
    void operator()(zip_t *z) const { zip_discard(z); }
};

// A 64 MiB package as tessaro-pack builds it (stored members), or the same members deflated as
// other ZIP tools would pack them.
QString MakePackage(bool deflated)
{
    const QString source = DataDir() + QStringLiteral("package-src/");
    QDir().mkpath(source);
    // Kept between runs when the file already has its size.
    WriteRandomFile(source + QStringLiteral("fw.bin"), 64 * MiB);
    const QString stored = DataDir() + QStringLiteral("package-64MiB.zip");
    // The stored package is built once and reused while the file exists.
    if (!QFileInfo::exists(stored))
        Require(RunProcess(QStringLiteral(TESSARO_PACK_EXE),
                           {QStringLiteral("build"), source, stored, QStringLiteral("--password"), Password})
                        .ExitCode
                    == 0,
                "build failed");
    if (!deflated)
        return stored;
    const QString zipped = DataDir() + QStringLiteral("package-64MiB-deflated.zip");
    if (QFileInfo::exists(zipped))
        return zipped;
    // The same encrypted members, repacked with deflate.
    const QString members = DataDir() + QStringLiteral("package-members/");
    // Clears members left by an earlier run before unpacking afresh.
    QDir(members).removeRecursively();
    Require(RunProcess(QStringLiteral("unzip"), {QStringLiteral("-q"), stored, QStringLiteral("-d"), members}).ExitCode
                == 0,
            "unzip failed");
    int error = 0;
    std::unique_ptr<zip_t, TZipDiscard> z(
        zip_open(QFile::encodeName(zipped + QStringLiteral(".part")).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    Require(z != nullptr, "cannot create the deflated package");
    for (const QString &name : QDir(members).entryList(QDir::Files)) {
        zip_source_t *src = zip_source_file(z.get(), QFile::encodeName(members + name).constData(), 0, -1);
        Require(src != nullptr, "zip source");
        const zip_int64_t index = zip_file_add(z.get(), name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        Require(index >= 0, "zip add");
        // Deflate at level 6 for every member.
        Require(zip_set_file_compression(z.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 6) == 0, "deflate");
    }
    // zip_close frees the handle when it succeeds, so the pointer is released afterwards and the
    // deleter never sees it again.
    Require(zip_close(z.get()) == 0, "cannot write the deflated package");
    (void)z.release();
    Require(QFile::rename(zipped + QStringLiteral(".part"), zipped), "rename");
    return zipped;
}

QString LinkAsArchive(const QString &zip, const QString &root)
{
    QDir().mkpath(root);
    // QFile::link fails when the link name exists, so an old link is removed first.
    QFile::remove(root + QLatin1String(PackageArchiveName));
    Require(QFile::link(zip, root + QLatin1String(PackageArchiveName)), "link");
    return root;
}

void ClearUnpacked(const QString &root)
{
    // Removes everything unpacked but keeps the archive link, so the next extraction starts from
    // the same state.
    QDir(root + QLatin1String(PackageEncryptFolder)).removeRecursively();
    for (const QString &name : QDir(root).entryList(QDir::Files))
        if (name != QLatin1String(PackageArchiveName))
            QFile::remove(root + name);
}

// ExtractPackage, alone or with DecryptPackage (in process), against `unzip` alone on a 64 MiB
// package: as tessaro-pack builds it (stored members) or deflated.
void BM_UnpackVsUnzip(benchmark::State &state)
{
    // range(0) chooses the deflated package, range(1) adds decryption; the cases run are (0,0),
    // (0,1) and (1,1).
    const bool deflated = state.range(0) != 0;
    const bool decrypt = state.range(1) != 0;
    const QString zip = MakePackage(deflated);
    const QString oursRoot
        = LinkAsArchive(zip, DataDir() + QStringLiteral("unpack-ours-%1%2/").arg(state.range(0)).arg(state.range(1)));
    const QString refRoot = DataDir() + QStringLiteral("unpack-unzip/");
    double ours = Unset, ref = Unset;
    for (auto _ : state) {
        // Both outputs are cleared before timing starts, so cleanup is never timed.
        ClearUnpacked(oursRoot);
        QDir(refRoot).removeRecursively();
        const double a = TimeIt([&] {
            ExtractPackage(oursRoot);
            if (decrypt)
                DecryptPackage(oursRoot, Password);
        });
        const TProcessResult b = RunProcess(
            QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), refRoot});
        Require(b.ExitCode == 0, "unzip failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a);
    }
    // With decryption the plain fw.bin is 64 MiB; without it encrypt/fw.bin still carries the
    // 8-byte nonce.
    Require(QFileInfo(oursRoot + (decrypt ? QStringLiteral("fw.bin") : QStringLiteral("encrypt/fw.bin"))).size()
                == 64 * MiB + (decrypt ? 0 : 8),
            "unpacked size");
    const QString kind = deflated ? QStringLiteral("deflated") : QStringLiteral("stored");
    // Extraction with decryption is allowed 1.2 times unzip, extraction alone 1.1 times.
    Record(state,
           decrypt ? TimeRatio(QStringLiteral("extract+decrypt 64 MiB package (%1), time vs unzip").arg(kind), ours,
                               ref, 1.20)
                   : TimeRatio(QStringLiteral("extract 64 MiB package (%1), time vs unzip").arg(kind), ours, ref, 1.10),
           ours, ref);
}
BENCHMARK(BM_UnpackVsUnzip)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// DownloadToFile (in process) against `curl -o`, both from tessaro-testserver on loopback.
void BM_DownloadVsCurl(benchmark::State &state)
{
    const QString root = DataDir() + QStringLiteral("serve/");
    QDir().mkpath(root);
    WriteRandomFile(root + QStringLiteral("big.bin"), 256 * MiB);
    // The server lives for the whole benchmark; TChild's destructor stops it when the function
    // returns.
    TChild server(QStringLiteral(TESSARO_TESTSERVER_EXE), {QStringLiteral("--root"), root});
    // The server's line starting "http: " gives the base URL; an empty result means its output
    // ended first.
    const QString base = server.WaitForLine(QStringLiteral("http: "));
    Require(!base.isEmpty(), "test server did not start");
    const QString url = base + QStringLiteral("/big.bin");
    const QString outOurs = DataDir() + QStringLiteral("download-ours");
    const QString outRef = DataDir() + QStringLiteral("download-curl");
    double ours = Unset, ref = Unset;
    for (auto _ : state) {
        bool ok = false;
        QFile::remove(outOurs);
        ::sync(); // as RunWritingProcess does for curl
        // The result is taken inside the timed call and checked after curl has run as well.
        const double a = TimeIt([&] { ok = DownloadToFile(url, outOurs); });
        const TProcessResult b = RunWritingProcess(
            QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), outRef, url},
            outRef);
        // Both downloads must succeed before their times count.
        Require(ok && b.ExitCode == 0, "download failed");
        ours = std::min(ours, a);
        ref = std::min(ref, b.Seconds);
        state.SetIterationTime(a);
    }
    Require(QFileInfo(outOurs).size() == 256 * MiB, "downloaded size");
    // Our download may take at most 1.1 times as long as curl's.
    Record(state, TimeRatio(QStringLiteral("download 256 MiB from loopback, time vs curl -o"), ours, ref, 1.10), ours,
           ref);
}
BENCHMARK(BM_DownloadVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
