// The package's edges as a user meets them with tessaro-cli as a process, on virtual registers and
// the loopback test server: runs that share the package cache at the same time, package files and
// catalogues that are not what they claim to be, and Ctrl+C or SIGTERM while a large package is
// being stored, unpacked or decrypted.
#include "casename.h"
#include "clifixture.h"
#include "device/virtual/virtualdevices.h"
#include "fakeui.h"
#include "fifoguard.h"
#include "package/packagecache.h"
#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/fileio.h"
#include "util/settings.h"
#include "virtualdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

namespace tessaro::test {
namespace {

class EdgesPackage : public CliFixture<>
{
public:
    QString Work, Www;
    TTestServer Server;

    void SetUp() override
    {
        CliFixture::SetUp();
        Work = NewTempDir(QStringLiteral("edges"));
        Www = Work + QStringLiteral("/www/firmware");
        QDir().mkpath(Www);
        // Two registers with their own serials and ports, logical devices 0 and 1, so two runs at
        // once wait neither for each other's register nor for each other's connection.
        Emu({QStringLiteral("create"), QStringLiteral("kkt1"), QStringLiteral("--serial"),
             QStringLiteral("0001110149000001"), QStringLiteral("--com"), QStringLiteral("1")});
        Emu({QStringLiteral("create"), QStringLiteral("kkt2"), QStringLiteral("--serial"),
             QStringLiteral("0001110149000002"), QStringLiteral("--com"), QStringLiteral("2")});
        QDir(DefaultCacheFolder()).removeRecursively();
    }

    void TearDown() override
    {
        for (const char *key : {"Cache/MaxBytes", "Limits/PackageMaxBytes"})
            OpenProgramRegistry()->remove(QLatin1String(key));
        Server.Stop();
        QDir(DefaultCacheFolder()).removeRecursively();
        CliFixture::TearDown();
    }

    // A package whose one rule fits no register (so a run reads the register and ends "up to
    // date"), with ballast bytes of its own so that each package is a different copy.
    void BuildPackage(const QString &name, qint64 ballast, int seed = 0)
    {
        const QString source = NewTempDir(QStringLiteral("source"));
        Emu({QStringLiteral("image"), source + QStringLiteral("/boot.bin"), QStringLiteral("--bootloader"),
             QStringLiteral("106")});
        if (ballast < (64 << 20)) {
            WriteFile(source + QStringLiteral("/ballast.bin"), Pattern(ballast, seed));
        } else {
            // Large ballast costs no disk until it is packed: the package is encrypted anyway.
            QFile big(source + QStringLiteral("/ballast.bin"));
            ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(ballast));
        }
        WriteFile(source + QStringLiteral("/rules.json"),
                  R"({"RULES":[{"level":1,"bootloader":999,"file":"boot.bin","blver":1000,"info":"none"}]})");
        const TProgramRun pack = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                            {QStringLiteral("build"), source, Www + QLatin1Char('/') + name});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
        QDir(source).removeRecursively();
    }

    // Serves the packages, each as one catalogue entry in the order given.
    void Serve(const QStringList &packages)
    {
        ASSERT_TRUE(Server.Start({QStringLiteral("--root"), Work + QStringLiteral("/www")}))
            << Server.Error().toStdString();
        QByteArray catalogue = "ver2\r\nheader\r\n";
        for (const QString &name : packages)
            catalogue
                += name.toUtf8() + "\r\n" + Server.Url(QStringLiteral("/firmware/") + name).toUtf8() + "\r\n#\r\n";
        WriteFile(Www + QStringLiteral("/firmwareinfo.txt"), catalogue);
    }

    QString CatalogueUrl() const { return Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")); }

    // tessaro-cli on a register, started; limitBytes caps the size of any file it writes.
    std::unique_ptr<QProcess> Start(const QStringList &args, int device = 0, qint64 limitBytes = 0)
    {
        auto p = std::make_unique<QProcess>();
        if (limitBytes > 0) {
            p->setChildProcessModifier([limitBytes] {
                const rlimit limit {rlim_t(limitBytes), rlim_t(limitBytes)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        StartCli(*p,
                 args
                     + QStringList {QStringLiteral("--device"), QString::number(device), QStringLiteral("--yes"),
                                    QStringLiteral("--nolog")},
                 {.Env = TempEnv(), .WorkDir = Work});
        p->closeWriteChannel();
        EXPECT_TRUE(p->waitForStarted(30000));
        return p;
    }

    TProgramRun Run(const QStringList &args, int device = 0, qint64 limitBytes = 0)
    {
        std::unique_ptr<QProcess> p = Start(args, device, limitBytes);
        return FinishProgram(*p);
    }

    QStringList FromServer(int package) const
    {
        return {QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QString::number(package)};
    }

    QStringList TempLeft() const { return QDir(CliTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // The user's cache, read as the next run reads it.
    static TPackageCache UserCache() { return TPackageCache(DefaultCacheFolder(), DefaultCacheMaxBytes, Ui()); }

    static QStringList CacheFiles(const QString &pattern)
    {
        return QDir(DefaultCacheFolder()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // Every copy on disk is named by the index, every entry has its copy whole, no part is left,
    // and the copies stay within bound.
    static void ExpectCacheSound(qint64 bound)
    {
        TPackageCache cache = UserCache();
        QStringList named;
        for (const TCacheEntry &entry : cache.Entries()) {
            named << QFileInfo(cache.ContentPath(entry.Url)).fileName();
            EXPECT_TRUE(cache.Verify(entry)) << entry.Url.toStdString();
        }
        named.sort();
        EXPECT_EQ(named, CacheFiles(QStringLiteral("*.data")));
        EXPECT_TRUE(CacheFiles(QStringLiteral("*.part")).isEmpty())
            << CacheFiles(QStringLiteral("*")).join(u' ').toStdString();
        qint64 onDisk = 0;
        for (const QString &name : CacheFiles(QStringLiteral("*.data")))
            onDisk += QFileInfo(DefaultCacheFolder() + QLatin1Char('/') + name).size();
        EXPECT_LE(onDisk, bound);
    }
};

} // namespace

// Pairs of runs at the same time fill a small cache: no entry is lost, no copy orphaned, and the
// bytes on disk stay within "Cache/MaxBytes"; a stray copy is gone after the next run.
TEST_F(EdgesPackage, RunsAtTheSameTimeShareTheCacheWithinItsBound)
{
    const QStringList packages {QStringLiteral("p1.zip"), QStringLiteral("p2.zip"), QStringLiteral("p3.zip"),
                                QStringLiteral("p4.zip")};
    for (int i = 0; i < packages.size(); ++i)
        BuildPackage(packages[i], 30000, i);
    Serve(packages);
    // Three packages and the catalogue fit, four packages do not.
    const qint64 bound = 100000;
    OpenProgramRegistry()->setValue(QStringLiteral("Cache/MaxBytes"), bound);

    const int pairs[][2] = {{1, 2}, {3, 4}, {1, 3}, {2, 4}, {4, 1}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(testing::Message() << "packages " << pair[0] << " and " << pair[1]);
        std::unique_ptr<QProcess> first = Start(FromServer(pair[0]), 0);
        std::unique_ptr<QProcess> second = Start(FromServer(pair[1]), 1);
        for (QProcess *p : {first.get(), second.get()}) {
            const TProgramRun run = FinishProgram(*p);
            EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
            EXPECT_TRUE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО."))) << run.Out.toStdString();
        }
        ExpectCacheSound(bound);
        EXPECT_TRUE(TempLeft().isEmpty()) << TempLeft().join(u',').toStdString();
    }
    EXPECT_GE(UserCache().Entries().size(), 3);

    // A copy no entry names and the part of a run that was killed.
    WriteFile(DefaultCacheFolder() + QStringLiteral("/00112233445566778899aabbccddeeff.data"), Pattern(5000));
    WriteFile(DefaultCacheFolder() + QStringLiteral("/00112233445566778899aabbccddeeff.Ab12Cd.part"), Pattern(700));
    const TProgramRun next = Run(FromServer(2));
    EXPECT_EQ(next.Exit, 0) << next.Out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DefaultCacheFolder() + QStringLiteral("/00112233445566778899aabbccddeeff.data")));
    ExpectCacheSound(bound);
}

namespace {

struct TPackageFileCase
{
    const char *Name;
    // Makes the file (or folder, FIFO ...) in dir and returns its path.
    std::function<QString(EdgesPackage &, const QString &dir)> Make;
    qint64 MaxBytes; // "Limits/PackageMaxBytes"; 0: the default
    QString Says; // %1 is the user's path as he gave it (absolute)
};

std::vector<TPackageFileCase> PackageFileCases()
{
    const QString notAFile = QStringLiteral("Не удалось прочитать файл пакета %1: это не файл.");
    const QString notZip = QStringLiteral("Файл пакета %1 не является архивом ZIP.");
    const auto sparse = [](const QString &path, qint64 size) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return path;
    };
    // clang-format off
    return {
        {"three sparse GiB, not a ZIP, within the bound",
         [sparse](EdgesPackage &, const QString &dir) { return sparse(dir + QStringLiteral("/big.zip"), qint64(3) << 30); },
         qint64(4) << 30, notZip},
        {"three sparse GiB over the default bound",
         [sparse](EdgesPackage &, const QString &dir) { return sparse(dir + QStringLiteral("/big.zip"), qint64(3) << 30); },
         0, QStringLiteral("Файл пакета %1 слишком велик: 3221225472 байт, допустимо не более 2147483648 (настройка Limits/PackageMaxBytes).")},
        {"a package over the set bound",
         [](EdgesPackage &t, const QString &dir) {
             t.BuildPackage(QStringLiteral("p.zip"), 30000);
             const QString path = dir + QStringLiteral("/p.zip");
             EXPECT_TRUE(QFile::rename(t.Www + QStringLiteral("/p.zip"), path));
             return path;
         },
         20000, QStringLiteral("Файл пакета %1 слишком велик: ")},
        {"a page, not a ZIP",
         [](EdgesPackage &, const QString &dir) {
             WriteFile(dir + QStringLiteral("/notes.zip"), "<html>a shopping list, not an archive</html>");
             return dir + QStringLiteral("/notes.zip");
         },
         0, notZip},
        {"a ZIP's signature on a damaged file",
         [](EdgesPackage &, const QString &dir) {
             WriteFile(dir + QStringLiteral("/cut.zip"), QByteArray("PK\x03\x04", 4) + Pattern(3000));
             return dir + QStringLiteral("/cut.zip");
         },
         0, QStringLiteral("Файл пакета %1 повреждён или не является архивом ZIP: ")},
        {"a FIFO", [](EdgesPackage &, const QString &dir) {
             const QString path = dir + QStringLiteral("/pipe.zip");
             EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return path;
         },
         0, notAFile},
        {"a folder", [](EdgesPackage &, const QString &dir) { return dir; }, 0, notAFile},
        {"missing", [](EdgesPackage &, const QString &dir) { return dir + QStringLiteral("/none.zip"); }, 0,
         QStringLiteral("Файл пакета %1 не найден.")},
    };
    // clang-format on
}

} // namespace

class APackageFileThatCannotBeAPackage : public EdgesPackage, public ::testing::WithParamInterface<TPackageFileCase>
{
};

// Refused at once, by a message in Russian naming the user's own file; nothing large is copied:
// the run may not write a file of more than 16 MiB, which a copy of the sparse file would pass.
TEST_P(APackageFileThatCannotBeAPackage, IsRefusedBeforeItIsCopied)
{
    const TPackageFileCase &c = GetParam();
    const QString dir = NewTempDir(QStringLiteral("stick"));
    const QString path = c.Make(*this, dir);
    if (c.MaxBytes > 0)
        OpenProgramRegistry()->setValue(QStringLiteral("Limits/PackageMaxBytes"), c.MaxBytes);
    const TProgramRun run = Run({QStringLiteral("--package-file"), path}, 0, 16 << 20);
    EXPECT_EQ(run.Exit, 11) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(c.Says.arg(path))) << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("arhive.zip"))) << run.Out.toStdString();
    EXPECT_TRUE(TempLeft().isEmpty()) << TempLeft().join(u',').toStdString();
    EXPECT_EQ(VirtualDeviceState(QStringLiteral("kkt1")).Bootloader, 105);
}

INSTANTIATE_TEST_SUITE_P(EdgesPackage, APackageFileThatCannotBeAPackage, ::testing::ValuesIn(PackageFileCases()),
                         CaseName<TPackageFileCase>);

// A catalogue that is a FIFO would block the reader for good; it is refused at once.
TEST_F(EdgesPackage, ACatalogueThatIsNotAFileEndsTheRunAtOnce)
{
    const QString dir = NewTempDir(QStringLiteral("stick"));
    TFifoGuard fifo(dir + QStringLiteral("/firmwareinfo.txt"));
    ASSERT_TRUE(fifo.Made);
    for (const QString &catalogue : {fifo.Path(), QStringLiteral("file://") + fifo.Path(), dir}) {
        SCOPED_TRACE(catalogue.toStdString());
        const QString shown = catalogue.startsWith(QStringLiteral("file://")) ? fifo.Path() : catalogue;
        const TProgramRun run
            = Run({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"), QStringLiteral("1")});
        EXPECT_EQ(run.Exit, 10) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(shown + QStringLiteral(" не является обычным файлом."))) << run.Out.toStdString();
    }
    EXPECT_FALSE(fifo.Released);
    EXPECT_TRUE(TempLeft().isEmpty());
}

namespace {

// Where the run is when the signal comes: a file of the step, grown past a few MiB, shows that the
// step is under way.
enum class TStep { CacheStore, Extraction, Decryption };

struct TInterruptCase
{
    const char *Name;
    int Signal;
    TStep Step;
};

const std::vector<TInterruptCase> InterruptCases = {
    {"SIGINT while the download is stored in the cache", SIGINT, TStep::CacheStore},
    {"SIGINT while the package is extracted", SIGINT, TStep::Extraction},
    {"SIGTERM while the package is extracted", SIGTERM, TStep::Extraction},
    {"SIGINT while the package is decrypted", SIGINT, TStep::Decryption},
};

// The file that grows during the step, as the run has it open: the cache's part (written unnamed
// where the system allows, so it is found through the run's open files), the extracted ballast
// below "encrypt", the decrypted ballast at the top of the run's folder. Empty while there is none.
QString StepFile(TStep step, pid_t pid, const QString &cache)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = fds + QLatin1Char('/') + fd;
        const QString target = QFileInfo(path).symLinkTarget();
        bool ours = false;
        switch (step) {
        case TStep::CacheStore:
            ours = target.startsWith(cache + QLatin1Char('/'))
                && (target.contains(QStringLiteral("/#")) || target.contains(QStringLiteral(".part")));
            break;
        case TStep::Extraction:
            ours = target.endsWith(QStringLiteral("/encrypt/ballast.bin"));
            break;
        case TStep::Decryption:
            ours = target.endsWith(QStringLiteral("/ballast.bin")) && !target.contains(QStringLiteral("/encrypt/"));
            break;
        }
        if (ours)
            return path;
    }
    return {};
}

} // namespace

class AnInterruptWhileTheLargePackageLoads : public EdgesPackage, public ::testing::WithParamInterface<TInterruptCase>
{
};

// The process ends, its temporary folder is gone, and the cache holds nothing partial. The run is
// stopped (SIGSTOP) the moment it opens the step's file, so the signal is known to come while the
// step is under way: the file is still short of its full size.
TEST_P(AnInterruptWhileTheLargePackageLoads, EndsTheRunAndLeavesNothing)
{
    const TInterruptCase &c = GetParam();
    const qint64 ballast = qint64(160) << 20;
    BuildPackage(QStringLiteral("big.zip"), ballast);
    Serve({QStringLiteral("big.zip")});
    // The cache's part grows to the package, the others to the ballast (its ciphertext is longer).
    const qint64 full = c.Step == TStep::CacheStore ? QFileInfo(Www + QStringLiteral("/big.zip")).size() : ballast;
    std::unique_ptr<QProcess> p = Start(FromServer(1));
    const pid_t pid = pid_t(p->processId());
    QString growing;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (growing.isEmpty() && p->state() == QProcess::Running && waited.elapsed() < 60000) {
        // The catalogue goes into the cache too, before the run's folder is made.
        if (!QDir(CliTemp).isEmpty(QDir::Dirs | QDir::NoDotAndDotDot))
            growing = StepFile(c.Step, pid, DefaultCacheFolder());
        if (!growing.isEmpty())
            ::kill(pid, SIGSTOP);
        // Reading keeps the run from blocking on a full pipe.
        else if (p->waitForReadyRead(1))
            out += p->readAll();
    }
    ASSERT_FALSE(growing.isEmpty()) << "the step never began: " << out.toStdString();
    const qint64 reached = QFileInfo(growing).size();
    ::kill(pid, c.Signal);
    ::kill(pid, SIGCONT);
    TProgramRun run = FinishProgram(*p, 60000);
    run.Out.prepend(QString::fromUtf8(out));
    EXPECT_LT(reached, full) << growing.toStdString();
    EXPECT_EQ(run.Exit, 11) << run.Out.toStdString();
    EXPECT_TRUE(TempLeft().isEmpty()) << TempLeft().join(u',').toStdString();
    ExpectCacheSound(DefaultCacheMaxBytes);
    const std::optional<TCacheEntry> kept = UserCache().Find(Server.Url(QStringLiteral("/firmware/big.zip")));
    // Stored whole before the package was unpacked, or not at all when the store was cut short.
    EXPECT_EQ(bool(kept), c.Step != TStep::CacheStore);
}

INSTANTIATE_TEST_SUITE_P(EdgesPackage, AnInterruptWhileTheLargePackageLoads, ::testing::ValuesIn(InterruptCases),
                         CaseName<TInterruptCase>);

} // namespace tessaro::test
