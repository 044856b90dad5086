// The package cache's index: what it keeps, what it drops first, and what it makes of a damaged
// index or an unwritable folder; and that a cancelled download leaves nothing behind in it.
#include "fakeui.h"
#include "package/cachedfetch.h"
#include "package/packagecache.h"
#include "support/testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/fileio.h"
#include "util/interrupt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <vector>

using namespace tessaro;
using tessaro::test::Pattern;
using tessaro::test::ReadAll;
using tessaro::test::Ui;
using tessaro::test::WriteFile;

namespace {

class PackageCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Folder = tessaro::test::NewTempDir(QStringLiteral("cache"));
        Source = tessaro::test::NewTempDir(QStringLiteral("src"));
    }

    // Stores size bytes (seeded) for url; the copy's digest is the file's own.
    void Put(TPackageCache &cache, const QString &url, qsizetype size, int seed = 0)
    {
        const QString file = Source + QStringLiteral("/f");
        WriteFile(file, Pattern(size, seed));
        ASSERT_TRUE(cache.Store(url, file, FileSha256(file), "\"tag\"", "Mon, 07 Dec 2026 10:00:00 GMT"));
    }

    // The user's cache, as the programs open it (under the test's own cache folder).
    static TPackageCache UserCache() { return TPackageCache(DefaultCacheFolder(), DefaultCacheMaxBytes, Ui()); }

    static QStringList Urls(TPackageCache &cache)
    {
        QStringList urls;
        for (const TCacheEntry &entry : cache.Entries())
            urls << entry.Url;
        return urls;
    }

    // The content files on disk and what they hold together.
    static QStringList DataFiles(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.data")}, QDir::Files, QDir::Name);
    }
    static qint64 DataBytes(const QString &folder)
    {
        qint64 total = 0;
        for (const QString &name : DataFiles(folder))
            total += QFileInfo(folder + QLatin1Char('/') + name).size();
        return total;
    }
    // The content files the index names.
    static QStringList Named(TPackageCache &cache)
    {
        QStringList names;
        for (const TCacheEntry &entry : cache.Entries())
            names << QFileInfo(cache.ContentPath(entry.Url)).fileName();
        names.sort();
        return names;
    }

    QString Folder, Source;
};

} // namespace

TEST_F(PackageCache, KeepsWhatTheServerSaidAcrossRuns)
{
    {
        TPackageCache cache(Folder, 1 << 20, Ui());
        Put(cache, QStringLiteral("http://h/a.zip"), 1000);
    }
    TPackageCache later(Folder, 1 << 20, Ui());
    const std::optional<TCacheEntry> entry = later.Find(QStringLiteral("http://h/a.zip"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Size, 1000);
    EXPECT_EQ(entry->ETag, "\"tag\"");
    EXPECT_EQ(entry->LastModified, "Mon, 07 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(ReadAll(later.ContentPath(entry->Url)), Pattern(1000));
    EXPECT_TRUE(later.Verify(*entry));
    EXPECT_FALSE(later.Find(QStringLiteral("http://h/b.zip")));

    // A changed byte of the same length fails the digest.
    QByteArray changed = Pattern(1000);
    changed[500] = char(changed[500] ^ 1);
    WriteFile(later.ContentPath(entry->Url), changed);
    EXPECT_FALSE(later.Verify(*entry));
}

TEST_F(PackageCache, TheLeastRecentlyUsedGoFirstWhenTheBoundIsPassed)
{
    struct Case
    {
        const char *What;
        qint64 Max;
        QList<qsizetype> Sizes; // stored as u0, u1, ... in this order
        int Touched; // this one is used again before the last store; -1: none
        QStringList Kept; // most recent first
    };
    const Case cases[] = {
        {"all fit", 300, {100, 100, 100}, -1, {"u2", "u1", "u0"}},
        {"the oldest goes", 250, {100, 100, 100}, -1, {"u2", "u1"}},
        {"a used one stays", 250, {100, 100, 100}, 0, {"u2", "u0"}},
        {"as many as needed go", 250, {100, 100, 200}, -1, {"u2"}},
        {"larger than the bound is not kept", 150, {100, 200}, -1, {"u0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TPackageCache cache(tessaro::test::NewTempDir(QStringLiteral("lru")), c.Max, Ui());
        for (int i = 0; i < c.Sizes.size(); ++i) {
            if (i == c.Sizes.size() - 1 && c.Touched >= 0)
                cache.Touch(QStringLiteral("u%1").arg(c.Touched));
            Put(cache, QStringLiteral("u%1").arg(i), c.Sizes[i], i);
            QThread::msleep(5); // distinct times of use
        }
        EXPECT_EQ(Urls(cache), c.Kept);
        // Nothing of what went is left on disk: one content and one entry file per kept copy, the
        // index and its lock.
        EXPECT_EQ(QDir(cache.Folder()).entryList(QDir::Files).size(), 2 * c.Kept.size() + 2);
    }
}

TEST_F(PackageCache, ADamagedIndexIsRebuiltFromTheCopiesThatStillVerify)
{
    struct Case
    {
        const char *What;
        QByteArray Index; // empty: the index file is gone
    };
    const Case cases[] = {
        {"not JSON", "{\"entries\": [ {\"url\": "},
        {"wrong shape", "{\"entries\": {\"url\": \"http://h/a.zip\"}}"},
        {"an entry without its digest", "{\"entries\": [{\"url\": \"http://h/a.zip\", \"size\": 1}]}"},
        {"nested without end", QByteArray(5000, '[')},
        {"deleted", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const QString folder = tessaro::test::NewTempDir(QStringLiteral("rebuild"));
        {
            TPackageCache cache(folder, 1 << 20, Ui());
            Put(cache, QStringLiteral("http://h/a.zip"), 300, 1);
            Put(cache, QStringLiteral("http://h/b.zip"), 400, 2);
            Put(cache, QStringLiteral("http://h/bad.zip"), 500, 3);
            // One copy rots on disk, and an interrupted copy left its part behind.
            WriteFile(cache.ContentPath(QStringLiteral("http://h/bad.zip")), Pattern(500, 4));
            WriteFile(folder + QStringLiteral("/0123.part"), "half");
        }
        if (c.Index.isEmpty())
            QFile::remove(folder + QStringLiteral("/index.json"));
        else
            WriteFile(folder + QStringLiteral("/index.json"), c.Index);

        TPackageCache cache(folder, 1 << 20, Ui());
        QStringList urls = Urls(cache);
        urls.sort();
        EXPECT_EQ(urls, (QStringList {QStringLiteral("http://h/a.zip"), QStringLiteral("http://h/b.zip")}));
        EXPECT_EQ(ReadAll(cache.ContentPath(QStringLiteral("http://h/b.zip"))), Pattern(400, 2));
        EXPECT_FALSE(QFile::exists(cache.ContentPath(QStringLiteral("http://h/bad.zip"))));
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/0123.part")));
        // The rebuilt index is what the next run reads.
        EXPECT_EQ(TPackageCache(folder, 1 << 20, Ui()).Entries().size(), 2);
    }
}

TEST_F(PackageCache, AFolderThatCannotBeWrittenWarnsOnceAndKeepsNothing)
{
    WriteFile(Folder + QStringLiteral("/file"), "not a folder");
    TPackageCache cache(Folder + QStringLiteral("/file/packages"), 1 << 20, Ui());
    const QString file = Source + QStringLiteral("/f");
    WriteFile(file, "content");
    EXPECT_FALSE(cache.Store(QStringLiteral("http://h/a.zip"), file, FileSha256(file), {}, {}));
    EXPECT_FALSE(cache.StoreBytes(QStringLiteral("http://h/b.txt"), "x", {}, {}, {}));
    ASSERT_EQ(Ui().Messages.size(), 1);
    EXPECT_TRUE(Ui().Messages[0].startsWith(QStringLiteral("warning: Не удалось записать в папку кэша пакетов")))
        << Ui().Messages[0].toStdString();
    EXPECT_TRUE(cache.Entries().isEmpty());
}

TEST_F(PackageCache, ClearEmptiesTheFolder)
{
    TPackageCache cache(Folder, 1 << 20, Ui());
    Put(cache, QStringLiteral("http://h/a.zip"), 10);
    EXPECT_TRUE(cache.Clear());
    EXPECT_TRUE(cache.Entries().isEmpty());
    EXPECT_FALSE(QDir(Folder).exists());
    EXPECT_TRUE(TPackageCache(Folder, 1 << 20, Ui()).Entries().isEmpty());
}

// A download the user stops leaves neither content nor an entry; a finished one is kept.
TEST_F(PackageCache, ACancelledDownloadLeavesNothingInTheCache)
{
    const QString root = tessaro::test::NewTempDir(QStringLiteral("served"));
    WriteFile(root + QStringLiteral("/pkg.zip"), Pattern(2 * 1024 * 1024));
    tessaro::test::TTestServer server;
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), root})) << server.Error().toStdString();
    const QString url = server.Url(QStringLiteral("/pkg.zip"));
    const QString target = Source + QStringLiteral("/arhive.zip");

    TPackageCache cache = UserCache();
    EXPECT_THROW(FetchFile(cache, url, target, {}, [](qint64 received, qint64) { return received < 100000; }),
                 EDownloadCancelled);
    EXPECT_FALSE(UserCache().Find(url));
    EXPECT_TRUE(QDir(DefaultCacheFolder())
                    .entryList({QStringLiteral("*.data"), QStringLiteral("*.part")}, QDir::Files)
                    .isEmpty());

    qint64 announced = -2;
    const TFetchResult fetched = FetchFile(cache, url, target, {}, [&](qint64, qint64 total) {
        announced = total;
        return true;
    });
    EXPECT_TRUE(fetched.Ok);
    EXPECT_EQ(announced, 2 * 1024 * 1024);
    const std::optional<TCacheEntry> kept = UserCache().Find(url);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Sha256, FileSha256(target));
}

// Runs that use the cache at the same time: each change re-reads the index under the lock, so no
// entry is lost, no copy is orphaned, and the bound holds for what is on disk.
TEST_F(PackageCache, RunsAtTheSameTimeLoseNoEntryAndKeepTheBound)
{
    // Two runs that opened the cache before either stored: the second must not write the first's
    // entry out of the index.
    {
        TPackageCache first(Folder, 1 << 20, Ui());
        TPackageCache second(Folder, 1 << 20, Ui());
        EXPECT_TRUE(first.Entries().isEmpty());
        EXPECT_TRUE(second.Entries().isEmpty());
        Put(first, QStringLiteral("http://h/a.zip"), 100, 1);
        Put(second, QStringLiteral("http://h/b.zip"), 100, 2);
        second.Touch(QStringLiteral("http://h/b.zip"));
        TPackageCache later(Folder, 1 << 20, Ui());
        EXPECT_EQ(Named(later), DataFiles(Folder));
        EXPECT_EQ(later.Entries().size(), 2);
    }

    // Eight runs storing at once into a bound that holds three of their copies.
    const QString folder = tessaro::test::NewTempDir(QStringLiteral("together"));
    const qint64 bound = 100000;
    std::vector<QString> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(Source + QStringLiteral("/f%1").arg(i));
        WriteFile(files.back(), Pattern(30000 + i, i));
    }
    std::vector<std::thread> runs;
    std::atomic<int> failed {0};
    for (int i = 0; i < 8; ++i) {
        runs.emplace_back([&, i] {
            TPackageCache cache(folder, bound, Ui());
            for (int round = 0; round < 3; ++round) {
                const QString url = QStringLiteral("http://h/%1-%2.zip").arg(i).arg(round);
                if (!cache.Store(url, files[i], FileSha256(files[i]), {}, {}))
                    ++failed;
                cache.Touch(url);
            }
        });
    }
    for (std::thread &run : runs)
        run.join();
    EXPECT_EQ(failed, 0);
    TPackageCache after(folder, bound, Ui());
    EXPECT_EQ(after.Entries().size(), 3);
    EXPECT_EQ(Named(after), DataFiles(folder));
    EXPECT_LE(DataBytes(folder), bound);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    for (const TCacheEntry &entry : after.Entries())
        EXPECT_TRUE(after.Verify(entry)) << entry.Url.toStdString();
}

// What a run that died or lost an update left behind is squared with the index when the cache is
// next opened.
TEST_F(PackageCache, OpeningTheCacheAdoptsOrRemovesWhatNoEntryNames)
{
    const QString a = QStringLiteral("http://h/a.zip"), b = QStringLiteral("http://h/b.zip"),
                  bad = QStringLiteral("http://h/bad.zip");
    QByteArray onlyA;
    QString badContent;
    {
        TPackageCache cache(Folder, 1 << 20, Ui());
        Put(cache, a, 300, 1);
        onlyA = ReadAll(Folder + QStringLiteral("/index.json"));
        Put(cache, b, 400, 2);
        Put(cache, bad, 500, 3);
        badContent = cache.ContentPath(bad);
    }
    // The index lost b and bad (as an update lost between two runs did); bad's content rotted.
    WriteFile(Folder + QStringLiteral("/index.json"), onlyA);
    WriteFile(badContent, Pattern(500, 4));
    // Content without any entry, a part whose run is gone, a half-written index of a crash.
    WriteFile(Folder + QStringLiteral("/0123456789abcdef0123456789abcdef.data"), Pattern(700));
    WriteFile(Folder + QStringLiteral("/0123456789abcdef0123456789abcdef.AbCdEf.part"), "half");
    WriteFile(Folder + QStringLiteral("/index.json.XyZ123"), "{\"entr");
    // A part another run is still writing: it holds it.
    QTemporaryFile writing(Folder + QStringLiteral("/fedcba9876543210fedcba9876543210.XXXXXX.part"));
    ASSERT_TRUE(writing.open());
    ASSERT_EQ(::flock(writing.handle(), LOCK_EX | LOCK_NB), 0);

    TPackageCache cache(Folder, 1 << 20, Ui());
    QStringList urls = Urls(cache);
    urls.sort();
    EXPECT_EQ(urls, (QStringList {a, b}));
    EXPECT_EQ(ReadAll(cache.ContentPath(b)), Pattern(400, 2));
    EXPECT_EQ(Named(cache), DataFiles(Folder));
    QStringList left = QDir(Folder).entryList(QDir::Files);
    left.removeAll(QFileInfo(writing.fileName()).fileName());
    EXPECT_EQ(left.size(), 2 * 2 + 2) << left.join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(writing.fileName()));
    // The next run reads the index as it was mended.
    EXPECT_EQ(TPackageCache(Folder, 1 << 20, Ui()).Entries().size(), 2);

    // A smaller bound is applied to what is on disk as soon as the cache is opened.
    TPackageCache smaller(Folder, 450, Ui());
    EXPECT_EQ(smaller.Entries().size(), 1);
    EXPECT_LE(DataBytes(Folder), 450);
    EXPECT_EQ(Named(smaller), DataFiles(Folder));
}

// Ctrl+C while a copy goes into the cache: the copy stops and nothing of it stays.
TEST_F(PackageCache, AnInterruptedStoreLeavesNothing)
{
    TPackageCache cache(Folder, 8 << 20, Ui());
    Put(cache, QStringLiteral("http://h/kept.zip"), 100);
    const QString file = Source + QStringLiteral("/big");
    WriteFile(file, Pattern(3 << 20));
    {
        const TInterruptScope interrupts;
        std::raise(SIGINT);
        EXPECT_THROW(cache.Store(QStringLiteral("http://h/new.zip"), file, FileSha256(file), {}, {}), EAbort);
    }
    TPackageCache after(Folder, 8 << 20, Ui());
    EXPECT_EQ(Urls(after), QStringList {QStringLiteral("http://h/kept.zip")});
    EXPECT_EQ(DataFiles(Folder).size(), 1);
    EXPECT_TRUE(QDir(Folder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}
