// tessaro-pack repo as the maker runs it: init, publish and rotate as processes, each result
// verified by the trust library over the published folder.
#include "interop.h"
#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "testrepository.h"
#include "testserver.h"
#include "trust/tufmetadata.h"
#include "trust/tufrepository.h"
#include "util/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// The published folder read as a program reads a catalogue on a stick.
class TFolderFetcher : public ITufFetcher
{
public:
    explicit TFolderFetcher(QString folder)
        : FFolder(std::move(folder))
    { }
    // Reads one byte past maxLength, like TMemoryFetcher, so a file that is too long comes back
    // longer than the bound instead of being cut to fit it. A missing or unreadable file gives
    // nullopt.
    std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) override
    {
        // The path is relative to the published folder, joined with "/".
        QFile file(FFolder + u'/' + path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.read(maxLength + 1);
    }

private:
    QString FFolder;
};

// Runs tessaro-pack with "repo" put in front of the arguments. Stderr is kept apart from stdout so
// that tests can search Err alone.
TProgramRun Pack(const QStringList &arguments)
{
    return RunProgram(ToolPath(QStringLiteral("tessaro-pack")), QStringList {QStringLiteral("repo")} + arguments,
                      {.MergeChannels = false});
}

// Each test gets new temporary folders for keys, the published www tree and client state, plus a
// 70000-byte package made by Pattern.
class RepoCommandsTest : public ::testing::Test
{
protected:
    // A "maker" folder inside a new temporary folder: the commands are given this path as the key
    // folder.
    QString Keys = NewTempDir(QStringLiteral("keys")) + QStringLiteral("/maker");
    QString Www = NewTempDir(QStringLiteral("www"));
    QString State = NewTempDir(QStringLiteral("state"));
    QByteArray Package = Pattern(70000);

    // The ver2 catalogue lists two packages. update.zip exists under Www and gone.zip does not.
    // notes.txt exists but is not listed, so publish must leave it out.
    void SetUp() override
    {
        WriteFile(Www + QStringLiteral("/firmwareinfo.txt"),
                  "ver2\r\nheader\r\n"
                  "Update\r\nhttp://updates.example:8080/firmware/update.zip\r\nFirmware\r\n#\r\n"
                  "Gone\r\nhttp://updates.example:8080/firmware/gone.zip\r\nOld firmware\r\n#\r\n");
        WriteFile(Www + QStringLiteral("/firmware/update.zip"), Package);
        WriteFile(Www + QStringLiteral("/notes.txt"), "not listed");
    }

    // A failed ASSERT inside this helper returns only from the helper, so the calling test carries
    // on after a failed run.
    void Run(const QStringList &arguments)
    {
        const TProgramRun run = Pack(arguments);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    }

    // The latest root.json in the key folder, rewritten by init, rotate and root expiry changes.
    QByteArray Root() const { return ReadAll(Keys + QStringLiteral("/root.json")); }

    std::unique_ptr<TTrustedRepository> Refreshed(const QByteArray &root, const QString &state)
    {
        auto client = std::make_unique<TTrustedRepository>(root, state, [] { return QDateTime::currentDateTimeUtc(); });
        TFolderFetcher fetcher(Www);
        client->Refresh(fetcher);
        return client;
    }
};

TEST_F(RepoCommandsTest, PublishedRepositoryVerifiesAndEachPublicationIsNewer)
{
    Run({QStringLiteral("init"), Keys});
    for (const char *role : {"root", "targets", "snapshot", "timestamp"}) {
        const QString key = Keys + u'/' + QLatin1String(role) + QStringLiteral(".key.json");
        // init must leave each role's private key readable and writable by its owner alone.
        EXPECT_TRUE(OwnerAlone(key)) << role;
    }
    const QByteArray firstRoot = Root();
    ASSERT_FALSE(firstRoot.isEmpty());

    const TProgramRun published = Pack({QStringLiteral("publish"), Keys, Www});
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    // Publish names the listed URL whose file is absent on stderr, and says nothing about the
    // package that is present.
    EXPECT_TRUE(published.Err.contains(QStringLiteral("http://updates.example:8080/firmware/gone.zip")))
        << published.Err.toStdString();
    EXPECT_FALSE(published.Err.contains(QStringLiteral("update.zip"))) << published.Err.toStdString();

    auto client = Refreshed(firstRoot, State);
    // The first publication is targets version 1.
    EXPECT_EQ(client->TargetsVersion(), 1);
    client->CheckTarget(QStringLiteral("firmware/update.zip"), Package.size(), Sha256Hex(Package).toLatin1());
    const QByteArray catalogue = ReadAll(Www + QStringLiteral("/firmwareinfo.txt"));
    client->CheckTarget(QStringLiteral("firmwareinfo.txt"), catalogue.size(), Sha256Hex(catalogue).toLatin1());
    // Neither the missing gone.zip nor the unlisted notes.txt becomes a target.
    EXPECT_FALSE(client->Target(QStringLiteral("firmware/gone.zip")));
    EXPECT_FALSE(client->Target(QStringLiteral("notes.txt")));
    // Without consistent snapshots only root files carry a version prefix, so 1.targets.json must
    // not appear.
    EXPECT_TRUE(QFileInfo::exists(Www + QStringLiteral("/metadata/1.root.json")));
    EXPECT_FALSE(QFileInfo::exists(Www + QStringLiteral("/metadata/1.targets.json")));

    // A changed package is signed anew, in a newer version a program that saw the last accepts.
    WriteFile(Www + QStringLiteral("/firmware/update.zip"), Pattern(100, 1));
    // Republishing with the same State folder checks that a client which stored version 1 accepts
    // version 2.
    Run({QStringLiteral("publish"), Keys, Www});
    client = Refreshed(firstRoot, State);
    EXPECT_EQ(client->TargetsVersion(), 2);
    client->CheckTarget(QStringLiteral("firmware/update.zip"), 100, Sha256Hex(Pattern(100, 1)).toLatin1());
}

TEST_F(RepoCommandsTest, RotatedKeysAreFollowedFromTheFirstRoot)
{
    Run({QStringLiteral("init"), Keys});
    const QByteArray firstRoot = Root();
    Run({QStringLiteral("publish"), Keys, Www});
    // The first refresh stores root version 1 in State.
    Refreshed(firstRoot, State);

    // Two rotations, one default and one for timestamp, each write a new root, which is why
    // version 3 is expected below.
    Run({QStringLiteral("rotate"), Keys});
    Run({QStringLiteral("rotate"), Keys, QStringLiteral("--role"), QStringLiteral("timestamp")});
    Run({QStringLiteral("publish"), Keys, Www});
    EXPECT_NE(Root(), firstRoot);

    // A program that trusted version 1 before, and one configured with it only now.
    for (const QString &state : {State, NewTempDir(QStringLiteral("fresh"))}) {
        auto client = Refreshed(firstRoot, state);
        EXPECT_EQ(client->RootVersion(), 3);
        EXPECT_EQ(client->TargetsVersion(), 2);
    }
    // rotate leaves a "retired" entry in the key folder.
    EXPECT_TRUE(QFileInfo::exists(Keys + QStringLiteral("/retired")));
}

TEST_F(RepoCommandsTest, ConsistentSnapshotsPublishVersionedAndHashPrefixedFiles)
{
    // With consistent snapshots, targets and snapshot files are version-prefixed, and earlier
    // versions such as 1.targets.json stay published.
    Run({QStringLiteral("init"), Keys, QStringLiteral("--consistent-snapshot")});
    Run({QStringLiteral("publish"), Keys, Www});
    Run({QStringLiteral("publish"), Keys, Www});
    for (const char *file : {"metadata/2.targets.json", "metadata/2.snapshot.json", "metadata/1.targets.json"})
        EXPECT_TRUE(QFileInfo::exists(Www + u'/' + QLatin1String(file))) << file;
    // The package is also published under its SHA-256 hex followed by a dot and its name.
    EXPECT_EQ(ReadAll(Www + QStringLiteral("/firmware/") + Sha256Hex(Package) + QStringLiteral(".update.zip")),
              Package);

    auto client = Refreshed(Root(), State);
    EXPECT_EQ(client->TargetsVersion(), 2);
    // The client maps the logical target name to that hash-prefixed path for downloading.
    EXPECT_EQ(client->TargetFetchPath(QStringLiteral("firmware/update.zip")),
              QStringLiteral("firmware/") + Sha256Hex(Package) + QStringLiteral(".update.zip"));
}

// Delegated roles and hash bins as tessaro-pack publishes them, with consistent snapshots or without:
// another implementation (tuf-js) and this one find each file through the delegations, and the
// top-level targets lists only what no role was handed.
TEST_F(RepoCommandsTest, DelegatedLayoutsVerifyInAnotherImplementation)
{
    // Without node and the tuf-js modules the test fails with a message saying what to install.
    const QString missing = InteropMissing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    const struct
    {
        const char *Name;
        bool Consistent;
        QStringList Layout;
        QStringList RoleFiles; // published below metadata/ besides the top-level roles'
        // RoleFiles must exist below metadata/, and TopLevel is the exact ordered list of paths in
        // targets.json.
        QStringList TopLevel; // what targets itself lists
    } cases[] = {
        {"delegated roles, consistent snapshots",
         true,
         {"--delegate", "firmware=firmware/*.zip,firmware/*.bin", "--delegate", "notes=*.txt"},
         {"firmware.json", "2.firmware.json", "notes.json", "2.notes.json"},
         {}},
        {"delegated roles", false, {"--delegate", "firmware=firmware/*"}, {"firmware.json"}, {"firmwareinfo.txt"}},
        {"hash bins, consistent snapshots",
         true,
         {"--hash-bins", "2"},
         {"bins-0.json", "bins-1.json", "bins-2.json", "bins-3.json", "2.bins-3.json"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case uses its own keys and www folders, and only the catalogue and package are
        // copied, so layouts don't mix. With notes=*.txt the catalogue moves to the notes role and
        // the top level is left empty.
        const QString keys = NewTempDir(QStringLiteral("keys")) + QStringLiteral("/maker");
        Run(QStringList {QStringLiteral("init"), keys}
            + (c.Consistent ? QStringList {QStringLiteral("--consistent-snapshot")} : QStringList {}));
        const QString www = NewTempDir(QStringLiteral("www"));
        QDir().mkpath(www);
        for (const char *file : {"firmwareinfo.txt", "firmware/update.zip"})
            WriteFile(www + u'/' + QLatin1String(file), ReadAll(Www + u'/' + QLatin1String(file)));
        // Published twice: each role's second version follows its first.
        for (int i = 0; i < 2; ++i)
            Run(QStringList {QStringLiteral("publish"), keys, www} + c.Layout);
        for (const QString &file : c.RoleFiles)
            EXPECT_TRUE(QFileInfo::exists(www + QStringLiteral("/metadata/") + file)) << file.toStdString();
        const QString targetsFile = www + QStringLiteral("/metadata/targets.json");
        QStringList topLevel;
        for (const auto &[path, target] :
             ParseTufMetadata(ReadAll(targetsFile), QStringLiteral("targets"), targetsFile).Targets)
            topLevel << path;
        EXPECT_EQ(topLevel, c.TopLevel);

        TTestServer server;
        // The www folder is served over plain HTTP so that tuf-js can fetch it by URL.
        ASSERT_TRUE(server.Start({QStringLiteral("--root"), www})) << server.Error().toStdString();
        const TProgramRun verified
            = RunInterop(QStringLiteral("verify-repo.mjs"),
                         {QStringLiteral("--root"), keys + QStringLiteral("/root.json"), QStringLiteral("--url"),
                          server.Url(QString()), QStringLiteral("--dir"), NewTempDir(QStringLiteral("tufjs")),
                          QStringLiteral("firmwareinfo.txt"), QStringLiteral("firmware/update.zip")});
        // Exit 0 from verify-repo.mjs means tuf-js verified both named targets from the first
        // root.
        EXPECT_EQ(verified.Exit, 0) << verified.Out.toStdString() << verified.Err.toStdString();

        TTrustedRepository client(ReadAll(keys + QStringLiteral("/root.json")), NewTempDir(QStringLiteral("state")),
                                  [] { return QDateTime::currentDateTimeUtc(); });
        TFolderFetcher fetcher(www);
        client.Refresh(fetcher);
        // FindTarget walks the delegations through the fetcher, so the package is found even when
        // the top level doesn't list it.
        const std::optional<TTufTarget> found = client.FindTarget(fetcher, QStringLiteral("firmware/update.zip"));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Sha256, Sha256Hex(Package));
    }
}

TEST_F(RepoCommandsTest, ExpiryIsTheMakersChoiceDownToExpiredAtOnce)
{
    Run({QStringLiteral("init"), Keys});
    // targets=3 sets the targets expiry to 3 days from publishing. The check allows up to 600
    // seconds between publishing and reading the expiry.
    Run({QStringLiteral("publish"), Keys, Www, QStringLiteral("--expires"), QStringLiteral("targets=3")});
    auto client = Refreshed(Root(), State);
    const qint64 left = QDateTime::currentDateTimeUtc().secsTo(client->TargetsExpires());
    EXPECT_GT(left, 3 * 86400 - 600);
    EXPECT_LE(left, 3 * 86400);

    // A root's new expiry is a new root version the program follows.
    Run({QStringLiteral("publish"), Keys, Www, QStringLiteral("--expires"), QStringLiteral("root=400")});
    // Changing the root's expiry publishes root version 2.
    EXPECT_EQ(Refreshed(Root(), State)->RootVersion(), 2);

    // An expiry of 0 publishes a file that has already expired. After "root=0", Root() returns
    // that expired root, and refreshing must fail with Expired and name the file.
    for (const char *expired : {"timestamp", "root"}) {
        Run({QStringLiteral("publish"), Keys, Www, QStringLiteral("--expires"),
             QLatin1String(expired) + QStringLiteral("=0")});
        try {
            Refreshed(Root(), State);
            ADD_FAILURE() << expired << " expired and accepted";
        } catch (const ETrustError &e) {
            EXPECT_EQ(int(e.Failure()), int(TTrustFailure::Expired)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QLatin1String(expired) + QStringLiteral(".json")))
                << e.Message().toStdString();
        }
    }
}

TEST_F(RepoCommandsTest, MistakesChangeNothing)
{
    Run({QStringLiteral("init"), Keys});
    const QByteArray root = Root();
    const struct
    {
        QStringList Arguments;
        int ExitCode;
    } cases[] = {
        {{QStringLiteral("init"), Keys}, 1}, // keys are never overwritten
        {{QStringLiteral("rotate"), Keys, QStringLiteral("--role"), QStringLiteral("mirror")}, 2},
        {{QStringLiteral("publish"), Keys, Www, QStringLiteral("--expires"), QStringLiteral("targets=soon")}, 2},
        {{QStringLiteral("publish"), Keys, Www, QStringLiteral("--expires"), QStringLiteral("mirror=3")}, 2},
        {{QStringLiteral("publish"), Keys, Www + QStringLiteral("/none")}, 1}, // no catalogue
        {{QStringLiteral("publish"), Keys + QStringLiteral("/none"), Www}, 1}, // no keys
        {{QStringLiteral("sign"), Keys}, 2},
    };
    for (const auto &c : cases) {
        const TProgramRun run = Pack(c.Arguments);
        EXPECT_EQ(run.Exit, c.ExitCode) << c.Arguments.join(u' ').toStdString() << "\n" << run.Err.toStdString();
        EXPECT_FALSE(run.Err.isEmpty()) << c.Arguments.join(u' ').toStdString();
    }
    EXPECT_EQ(Root(), root);
    EXPECT_FALSE(QFileInfo::exists(Www + QStringLiteral("/metadata")));
}

} // namespace
