// Updates in a shop with a poor network, as an engineer meets them: tessaro-cli runs as a process
// on a virtual register, with a package on disk, a catalogue on a stick, or the loopback test
// server whose record shows what it was asked and what it answered.
#include "clifixture.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"
#include "fakeui.h"
#include "package/packagecache.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/fileio.h"
#include "virtualdevice.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

// Identifier used to create the virtual register and to find its state file; the runs select it as
// logical device 0.
constexpr const char *DeviceId = "kkt1";

// One request the test server answered.
struct TRequest
{
    // Filled from one line of the server's record; a line that lacks a field leaves Status at 0 or
    // IfNoneMatch empty, as QJsonValue's defaults give.
    QString Path;
    int Status = 0;
    QString IfNoneMatch;
};

// Each test gets its own Work folder with the served tree under www, a virtual register on
// bootloader 105 and a built package; Server is started only by tests that call Serve.
class Offline : public CliFixture<>
{
protected:
    QString Work, Www;
    TTestServer Server;

    void SetUp() override
    {
        // The base fixture is set up first, since Work comes from its NewTempDir and the register
        // and package are made with its tools.
        CliFixture::SetUp();
        Work = NewTempDir(QStringLiteral("offline"));
        // Served files live in www/firmware, so the server rooted at Work/www answers them under
        // /firmware.
        Www = Work + QStringLiteral("/www/firmware");
        QDir().mkpath(Www);
        Emu({QStringLiteral("create"), DeviceId});
        // The register is created before the package is built; both come from the emulator tool
        // this fixture runs.
        BuildPackage();
    }

    void TearDown() override
    {
        // Several tests stop the server themselves, so for them this is a second Stop.
        Server.Stop();
        CliFixture::TearDown();
    }

    // The register back on bootloader 105, so every run has something to flash.
    void FreshDevice()
    {
        // Called between runs within one test: after a successful run the register reads 106, and
        // the next run would otherwise find nothing to flash.
        Emu({QStringLiteral("create"), DeviceId, QStringLiteral("--force"), QStringLiteral("--no-register")});
    }

    int Bootloader() const
    {
        // Reads the state file the emulator writes for DeviceId, the same one the CLI's run
        // changed.
        virt::TVirtualStore store(virt::VirtualStatePath(QString::fromLatin1(DeviceId)));
        const virt::TVirtualState *state = store.Peek();
        // A missing state yields -1, so an expectation of 105 or 106 fails instead of
        // dereferencing null.
        return state ? state->Bootloader : -1;
    }

    // A bootloader update 105 -> 106 in www/firmware/pkg.zip, with 3 MiB of ballast so that its
    // download takes many pieces.
    void BuildPackage()
    {
        const QString source = Work + QStringLiteral("/package");
        QDir().mkpath(source);
        Emu({QStringLiteral("image"), source + QStringLiteral("/boot.bin"), QStringLiteral("--bootloader"),
             QStringLiteral("106")});
        // 3 * 1024 * 1024 = 3145728 bytes; the progress check below looks for this total shown as
        // 3.0 МБ.
        WriteFile(source + QStringLiteral("/ballast.dat"), Pattern(3 * 1024 * 1024));
        // The single rule applies to bootloader 105 and flashes boot.bin to reach 106, so a run on
        // a fresh register flashes once.
        WriteFile(source + QStringLiteral("/rules.json"),
                  R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader 106"}]})");
        const TProgramRun pack = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                            {QStringLiteral("build"), source, Www + QStringLiteral("/pkg.zip")});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
    }

    // The user's cache, as the programs open it (under the test's own cache folder).
    static TPackageCache UserCache() { return TPackageCache(DefaultCacheFolder(), DefaultCacheMaxBytes, Ui()); }

    // The server appends one JSON object per answered request here, read back by Requests.
    QString Record() const { return Work + QStringLiteral("/requests.jsonl"); }

    void Serve(const QStringList &extra = {})
    {
        // Extra arguments follow the root and record options; CtrlCStopsTheDownloadAndKeepsNothing
        // passes a stall here.
        ASSERT_TRUE(Server.Start(
            QStringList {QStringLiteral("--root"), Work + QStringLiteral("/www"), QStringLiteral("--record"), Record()}
            + extra))
            << Server.Error().toStdString();
        // The catalogue is written after Start so the package address it names comes from the
        // running server.
        WriteFile(Www + QStringLiteral("/firmwareinfo.txt"),
                  "ver2\r\nheader\r\nBootloader\r\n" + PackageUrl().toUtf8() + "\r\n#\r\n");
    }

    QString CatalogueUrl() const { return Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")); }
    QString PackageUrl() const { return Server.Url(QStringLiteral("/firmware/pkg.zip")); }

    // Keeps the record's order, so index 0 is the first time the path was asked.
    QList<TRequest> Requests(const QString &path) const
    {
        QList<TRequest> requests;
        // The trailing empty line parses to an empty object whose path is empty, so it never
        // matches a real path.
        for (const QByteArray &line : ReadAll(Record()).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("path")).toString() == path)
                requests.append(
                    {path, o.value(QStringLiteral("status")).toInt(),
                     o.value(QStringLiteral("headers")).toObject().value(QStringLiteral("If-None-Match")).toString()});
        }
        return requests;
    }

    TProgramRun Run(const QStringList &args) const
    {
        // The fixed options go after the caller's arguments, so a leading subcommand such as plan
        // stays first.
        return RunCli(args
                      + QStringList {QStringLiteral("--device"), QStringLiteral("0"), QStringLiteral("--yes"),
                                     QStringLiteral("--nolog")});
    }

    TProgramRun FromServer()
    {
        // Package 1 is the only entry the catalogue written by Serve lists.
        return Run({QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
    }
};

} // namespace

TEST_F(Offline, APackageFileOnDiskUpdatesWithNoServer)
{
    // Only a local file is given, so no catalogue or server is involved.
    const TProgramRun run = Run({QStringLiteral("--package-file"), Www + QStringLiteral("/pkg.zip")});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО."))) << run.Out.toStdString();

    // Named .zip but holding plain text, for the "not a ZIP" case.
    WriteFile(Work + QStringLiteral("/notes.zip"), "a shopping list, not an archive");
    struct Case
    {
        const char *What;
        QString File;
        QString Says;
    };
    // Each bad file must give exit 11, the case's message and an untouched register.
    const Case cases[] = {
        {"missing", Work + QStringLiteral("/none.zip"),
         QStringLiteral("Файл пакета %1 не найден.").arg(Work + QStringLiteral("/none.zip"))},
        {"a folder", Work, QStringLiteral("Не удалось прочитать файл пакета %1: это не файл.").arg(Work)},
        {"not a ZIP", Work + QStringLiteral("/notes.zip"),
         QStringLiteral("Файл пакета %1 не является архивом ZIP.").arg(Work + QStringLiteral("/notes.zip"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // The first run left the register at 106; without this reset the 105 check below would
        // fail whatever the run did.
        FreshDevice();
        const TProgramRun bad = Run({QStringLiteral("--package-file"), c.File});
        EXPECT_EQ(bad.Exit, 11) << bad.Out.toStdString();
        EXPECT_TRUE(bad.Out.contains(c.Says)) << bad.Out.toStdString();
        EXPECT_EQ(Bootloader(), 105);
    }
}

// A copy of the server on a stick: the catalogue names its packages relative to itself.
TEST_F(Offline, ALocalCatalogueFindsItsPackagesBesideIt)
{
    const QString stick = Work + QStringLiteral("/stick");
    QDir().mkpath(stick + QStringLiteral("/firmware"));
    ASSERT_TRUE(QFile::copy(Www + QStringLiteral("/pkg.zip"), stick + QStringLiteral("/firmware/pkg.zip")));
    // The package line is relative, firmware/pkg.zip, and must resolve against the catalogue's own
    // folder.
    WriteFile(stick + QStringLiteral("/firmwareinfo.txt"), "ver2\r\nheader\r\nBootloader\r\nfirmware/pkg.zip\r\n#\r\n");

    for (const QString &catalogue : {stick + QStringLiteral("/firmwareinfo.txt"),
                                     QStringLiteral("file://") + stick + QStringLiteral("/firmwareinfo.txt")}) {
        SCOPED_TRACE(catalogue.toStdString());
        FreshDevice();
        const TProgramRun run
            = Run({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"), QStringLiteral("1")});
        EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
        EXPECT_EQ(Bootloader(), 106);
    }
}

TEST_F(Offline, ASecondRunAsksTheServerAndAnswersFromTheCache)
{
    Serve();
    const TProgramRun first = FromServer();
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString();
    // Off a terminal the download is told in about ten lines, the last one complete.
    const QStringList progress = first.Out.split(u'\n').filter(QStringLiteral("Загрузка пакета"));
    EXPECT_GE(progress.size(), 2) << first.Out.toStdString();
    EXPECT_LE(progress.size(), 12) << first.Out.toStdString();
    // value() gives an empty string when no line matched, so this fails cleanly instead of
    // indexing out of range.
    EXPECT_TRUE(progress.value(progress.size() - 1).endsWith(QStringLiteral("100%")))
        << progress.join(u'\n').toStdString();
    EXPECT_FALSE(progress.filter(QStringLiteral(" МБ из 3.0 МБ")).isEmpty()) << progress.join(u'\n').toStdString();

    FreshDevice();
    const TProgramRun second = FromServer();
    EXPECT_EQ(second.Exit, 0) << second.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    // For each path the first run gets 200 with no If-None-Match; the second sends one from its
    // cached copy and gets 304, so nothing is downloaded again.
    for (const QString &path : {QStringLiteral("/firmware/pkg.zip"), QStringLiteral("/firmware/firmwareinfo.txt")}) {
        SCOPED_TRACE(path.toStdString());
        const QList<TRequest> asked = Requests(path);
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[0].Status, 200);
        EXPECT_TRUE(asked[0].IfNoneMatch.isEmpty());
        EXPECT_EQ(asked[1].Status, 304);
        EXPECT_FALSE(asked[1].IfNoneMatch.isEmpty());
    }

    const TProgramRun listed = RunProgram(Cli(), {QStringLiteral("cache"), QStringLiteral("list")});
    EXPECT_EQ(listed.Exit, 0);
    // cache list prints each package entry as its SHA-256, two spaces, then its URL.
    EXPECT_TRUE(listed.Out.contains(FileSha256(Www + QStringLiteral("/pkg.zip")) + QStringLiteral("  ") + PackageUrl()))
        << listed.Out.toStdString();
    // Two entries: the catalogue and the package.
    EXPECT_TRUE(listed.Out.contains(QStringLiteral("2 cached"))) << listed.Out.toStdString();
    const TProgramRun cleared = RunProgram(Cli(), {QStringLiteral("cache"), QStringLiteral("clear")});
    EXPECT_EQ(cleared.Exit, 0);
    EXPECT_TRUE(UserCache().Entries().isEmpty());
}

TEST_F(Offline, AServerThatIsDownLeavesTheVerifiedCopyToWorkFrom)
{
    Serve();
    ASSERT_EQ(FromServer().Exit, 0);
    // The address is taken before Stop, so the later run asks the same address while the server is
    // down.
    const QString catalogue = CatalogueUrl();
    Server.Stop();

    FreshDevice();
    const TProgramRun run
        = Run({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"), QStringLiteral("1")});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    // The fallback message must appear exactly once, not once per attempt.
    EXPECT_EQ(run.Out.count(QStringLiteral("Сервер недоступен: используется сохранённая копия пакета от ")), 1)
        << run.Out.toStdString();
}

// The cache is the user's alone and holds no credential: addresses with a password and a token
// are kept as they may be shown, every file 0600 in a 0700 folder, and the copy is still found
// through the full address when the server is down. A plan keeps nothing the cache did not have.
TEST_F(Offline, KeptCopiesAreTheUsersAloneAndCarryNoCredentials)
{
    Serve();
    // Emptied first so the check after plan sees only what plan itself kept.
    ASSERT_TRUE(UserCache().Clear());
    const auto withSecrets = [](QString url) {
        return url.replace(QStringLiteral("http://"), QStringLiteral("http://engineer:s3cret@"));
    };
    const QString catalogue = withSecrets(CatalogueUrl());
    WriteFile(Www + QStringLiteral("/firmwareinfo.txt"),
              "ver2\r\nheader\r\nBootloader\r\n" + (withSecrets(PackageUrl()) + QStringLiteral("?token=t0ken")).toUtf8()
                  + "\r\n#\r\n");
    const QStringList fromServer {QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"),
                                  QStringLiteral("1")};

    const TProgramRun plan = Run(QStringList {QStringLiteral("plan")} + fromServer);
    EXPECT_EQ(plan.Exit, 0) << plan.Out.toStdString();
    // A plan downloads nothing into the cache and flashes nothing.
    EXPECT_TRUE(UserCache().Entries().isEmpty());
    EXPECT_EQ(Bootloader(), 105);

    const TProgramRun first = Run(fromServer);
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString();
    // The update kept the catalogue and the package.
    ASSERT_EQ(UserCache().Entries().size(), 2);
    const QDir folder(DefaultCacheFolder());
    EXPECT_EQ(FileMode(folder.path()), 0700u);
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    // The cache must have made at least 5 files, all of which the loop checks.
    EXPECT_GE(files.size(), 5); // index, lock, two entries with their content
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FileMode(folder.filePath(name)), 0600u);
        // A .data file holds kept content verbatim; the cached catalogue contains the package
        // address with its credentials, as served.
        if (name.endsWith(QStringLiteral(".data")))
            continue; // the catalogue's own text names the package as the maker wrote it
        const QByteArray content = ReadAll(folder.filePath(name));
        EXPECT_FALSE(content.contains("s3cret"));
        EXPECT_FALSE(content.contains("t0ken"));
    }

    // A plan after the update changes nothing the cache holds.
    FreshDevice();
    // Sorted URL and hash pairs, so a change in entry order alone does not count as a change.
    const auto entries = [] {
        QStringList kept;
        for (const TCacheEntry &entry : UserCache().Entries())
            kept << entry.Url + u' ' + entry.Sha256;
        kept.sort();
        return kept;
    };
    const QStringList before = entries();
    EXPECT_EQ(Run(QStringList {QStringLiteral("plan")} + fromServer).Exit, 0);
    EXPECT_EQ(entries(), before);

    Server.Stop();
    // The kept entry must still be found through the address with credentials and token, which the
    // catalogue names.
    const TProgramRun offline = Run(fromServer);
    EXPECT_EQ(offline.Exit, 0) << offline.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    EXPECT_EQ(offline.Out.count(QStringLiteral("Сервер недоступен: используется сохранённая копия пакета от ")), 1)
        << offline.Out.toStdString();
}

// Catalogue and package both fail to be kept, and the user hears it once.
TEST_F(Offline, ACacheFolderThatCannotBeWrittenWarnsOnceAndTheUpdateGoesOn)
{
    // The parent is made so that WriteFile can put a regular file where the cache folder would go,
    // and the cache cannot create its folder.
    QDir().mkpath(QFileInfo(DefaultCacheFolder()).path());
    WriteFile(DefaultCacheFolder(), "a file where the cache folder should be");
    Serve();
    const TProgramRun run = FromServer();
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    // Keeping the catalogue and keeping the package both fail, yet the warning is counted exactly
    // once.
    EXPECT_EQ(run.Out.count(QStringLiteral("Не удалось записать в папку кэша пакетов")), 1) << run.Out.toStdString();
}

// The catalogue's copy and the package's are checked alike when they are taken.
TEST_F(Offline, ACopyDamagedOnDiskIsDownloadedAgain)
{
    Serve();
    ASSERT_EQ(FromServer().Exit, 0);
    const QStringList paths {QStringLiteral("/firmware/pkg.zip"), QStringLiteral("/firmware/firmwareinfo.txt")};
    for (const QString &path : paths) {
        // Both the package and the catalogue copy are damaged, so both checks are exercised in one
        // run.
        const QString kept = UserCache().ContentPath(Server.Url(path));
        QByteArray bytes = ReadAll(kept);
        ASSERT_GT(bytes.size(), 20);
        // XOR with 0x55 flips four bits of byte 20, enough to change the content's hash; the size
        // check above guarantees the index exists.
        bytes[20] = char(bytes[20] ^ 0x55);
        WriteFile(kept, bytes);
    }

    FreshDevice();
    const TProgramRun run = FromServer();
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QList<TRequest> asked = Requests(path);
        // Three requests: 200 from the first run, 304 when the second run revalidates, then 200
        // with no If-None-Match once the damaged copy is dropped and fetched again.
        ASSERT_EQ(asked.size(), 3);
        EXPECT_EQ(asked[1].Status, 304);
        EXPECT_EQ(asked[2].Status, 200);
        EXPECT_TRUE(asked[2].IfNoneMatch.isEmpty());
        // After the fresh download the kept copy equals the served file byte for byte.
        EXPECT_EQ(ReadAll(UserCache().ContentPath(Server.Url(path))), ReadAll(Work + QStringLiteral("/www") + path));
    }
}

// With the server down, a copy that went bad is dropped, not flashed.
TEST_F(Offline, ACopyDamagedOnDiskIsNeverUsedOffline)
{
    Serve();
    ASSERT_EQ(FromServer().Exit, 0);
    const QString catalogue = CatalogueUrl();
    const QString kept = UserCache().ContentPath(PackageUrl());
    QByteArray bytes = ReadAll(kept);
    // Byte 1000 lies inside the package data; only the package copy is damaged here.
    bytes[1000] = char(bytes[1000] ^ 0x55);
    WriteFile(kept, bytes);
    Server.Stop();

    FreshDevice();
    const TProgramRun run
        = Run({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"), QStringLiteral("1")});
    EXPECT_NE(run.Exit, 0) << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("используется сохранённая копия пакета"))) << run.Out.toStdString();
    // The run reports the connection failure instead of falling back on the bad copy.
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Couldn't connect to server"))) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);
    // The damaged copy is deleted, not just skipped.
    EXPECT_FALSE(QFileInfo::exists(kept));
}

// Ctrl+C while the package downloads stops the run; nothing of the download is kept.
TEST_F(Offline, CtrlCStopsTheDownloadAndKeepsNothing)
{
    // Stalls the package download on the server, so the process is still downloading when the
    // signal arrives.
    Serve({QStringLiteral("--stall"), QStringLiteral("/firmware/pkg.zip=60")});
    QProcess p;
    StartCli(p,
             {QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1"),
              QStringLiteral("--device"), QStringLiteral("0"), QStringLiteral("--nolog")});
    ASSERT_TRUE(p.waitForStarted(30000));
    QString out;
    // Waits for the first progress line, so the signal lands after the download has started.
    ASSERT_TRUE(WaitForOutput(p, out, QStringLiteral("Загрузка пакета"), 30000)) << out.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    const TProgramRun run = FinishProgram(p, 30000);
    // Output read while waiting is joined with the rest, so the messages are searched across the
    // whole run.
    out += run.Out;
    EXPECT_EQ(run.Exit, 11) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Загрузка отменена."))) << out.toStdString();
    EXPECT_FALSE(UserCache().Find(PackageUrl()));
    // No partial .part file may remain in the cache folder.
    EXPECT_TRUE(QDir(DefaultCacheFolder()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    EXPECT_EQ(Bootloader(), 105);
}

} // namespace tessaro::test
