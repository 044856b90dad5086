// tessaro-pack tuf-client as a process against repositories that an independent TUF
// implementation (@tufjs/models, tests/interop/make-repo.mjs) made and the loopback test server
// serves: delegation graphs, hash bins and consistent snapshots, what is fetched on the way and
// what ends in the target folder.
#include "interop.h"
#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/jsonread.h"
#include "util/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

class TufClientTest : public ::testing::Test
{
protected:
    QString Work = NewTempDir(QStringLiteral("tufclient"));
    QString Www = Work + QStringLiteral("/www");
    QString Keys = Work + QStringLiteral("/keys");
    QString MetadataDir = Work + QStringLiteral("/metadata");
    QString TargetDir = Work + QStringLiteral("/targets");
    QString Record = Work + QStringLiteral("/requests.jsonl");
    TTestServer Server;

    void SetUp() override
    {
        const QString missing = InteropMissing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        QDir().mkpath(Www);
        QDir().mkpath(MetadataDir);
        ASSERT_TRUE(Server.Start({QStringLiteral("--root"), Www, QStringLiteral("--record"), Record}))
            << Server.Error().toStdString();
    }

    // The repository made (or published anew) by make-repo.mjs with these options.
    void Make(const QStringList &options)
    {
        const TProgramRun made
            = RunInterop(QStringLiteral("make-repo.mjs"),
                         QStringList {QStringLiteral("--keys"), Keys, QStringLiteral("--www"), Www} + options);
        ASSERT_EQ(made.Exit, 0) << made.Out.toStdString();
    }

    void Layout(const QByteArray &json) { WriteFile(Work + QStringLiteral("/layout.json"), json); }
    QStringList WithLayout() const { return {QStringLiteral("--layout"), Work + QStringLiteral("/layout.json")}; }

    TProgramRun Client(const QStringList &args)
    {
        return RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                          QStringList {QStringLiteral("tuf-client"), QStringLiteral("--metadata-dir"), MetadataDir}
                              + args);
    }

    int Init() { return Client({QStringLiteral("init"), Keys + QStringLiteral("/root.json")}).Exit; }

    TProgramRun Download(const QStringList &targets)
    {
        QStringList args = {QStringLiteral("--metadata-url"), Server.Url(QStringLiteral("/metadata"))};
        for (const QString &target : targets)
            args << QStringLiteral("--target-name") << target;
        return Client(args
                      + QStringList {QStringLiteral("--target-base-url"), Server.Url(QString()),
                                     QStringLiteral("--target-dir"), TargetDir, QStringLiteral("download")});
    }

    // The paths asked of the server since the last call.
    QStringList Asked()
    {
        QStringList paths;
        for (const QByteArray &line : ReadAll(Record).split('\n'))
            if (!line.isEmpty())
                paths << QString::fromStdString(
                    ReadPlainJson(line, TInputBound(qint64(1) << 16))["target"].get<std::string>());
        WriteFile(Record, QByteArray());
        return paths;
    }

    TProgramRun Refresh()
    {
        return Client(
            {QStringLiteral("--metadata-url"), Server.Url(QStringLiteral("/metadata")), QStringLiteral("refresh")});
    }

    // The version of the role's file in the metadata folder.
    int Version(const QString &role) const
    {
        return ReadPlainJson(ReadAll(MetadataDir + u'/' + role + QStringLiteral(".json")),
                             TInputBound(qint64(1) << 20))["signed"]["version"]
            .get<int>();
    }

    void StartOver()
    {
        for (const QString &dir : {Www, Keys, MetadataDir, TargetDir})
            QDir(dir).removeRecursively();
        QDir().mkpath(MetadataDir);
    }

    // What the target folder holds: file name -> content.
    std::map<QString, QByteArray> Downloaded() const
    {
        std::map<QString, QByteArray> files;
        for (const QString &name : QDir(TargetDir).entryList(QDir::Files))
            files[name] = ReadAll(TargetDir + u'/' + name);
        return files;
    }
};

TEST_F(TufClientTest, InitRefreshAndDownloadFromAConsistentRepository)
{
    WriteFile(Www + QStringLiteral("/dir/a file.txt"), "content");
    Make({QStringLiteral("--consistent")});
    ASSERT_EQ(Init(), 0);
    EXPECT_TRUE(Asked().isEmpty()); // init asks nothing

    ASSERT_EQ(
        Client({QStringLiteral("--metadata-url"), Server.Url(QStringLiteral("/metadata")), QStringLiteral("refresh")})
            .Exit,
        0);
    EXPECT_EQ(Asked(),
              (QStringList {QStringLiteral("/metadata/2.root.json"), QStringLiteral("/metadata/timestamp.json"),
                            QStringLiteral("/metadata/1.snapshot.json"), QStringLiteral("/metadata/1.targets.json")}));
    EXPECT_EQ(QDir(MetadataDir).entryList(QDir::Files),
              (QStringList {QStringLiteral("root.json"), QStringLiteral("snapshot.json"),
                            QStringLiteral("targets.json"), QStringLiteral("timestamp.json")}));

    const TProgramRun run = Download({QStringLiteral("dir/a file.txt")});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    const QString sha = Sha256Hex("content");
    // Nothing new to verify; the target by its hash-prefixed name, quoted.
    EXPECT_EQ(Asked(),
              (QStringList {QStringLiteral("/metadata/2.root.json"), QStringLiteral("/metadata/timestamp.json"),
                            QStringLiteral("/dir/%1.a%20file.txt").arg(sha)}));
    EXPECT_EQ(Downloaded(), (std::map<QString, QByteArray> {{QStringLiteral("dir%2Fa%20file.txt"), "content"}}));

    // Kept and still matching: not downloaded again.
    EXPECT_EQ(Download({QStringLiteral("dir/a file.txt")}).Exit, 0);
    EXPECT_FALSE(Asked().join(u' ').contains(sha));

    // Changed on the server after signing: refused, the kept file stays.
    WriteFile(Www + QStringLiteral("/dir/%1.a file.txt").arg(sha), "CONTENT");
    QFile::remove(TargetDir + QStringLiteral("/dir%2Fa%20file.txt"));
    EXPECT_EQ(Download({QStringLiteral("dir/a file.txt")}).Exit, 1);
    EXPECT_TRUE(Downloaded().empty());
}

// One delegated repository per row: which roles are fetched for the target, and whether it is found.
TEST_F(TufClientTest, DelegationsMadeByAnotherImplementation)
{
    const struct
    {
        const char *Name;
        QByteArray Layout;
        const char *Target;
        bool Found;
        QStringList Roles; // the delegated roles' files asked for, in order
    } cases[] = {
        {"a chain of delegations",
         R"({"roles":[{"name":"A","delegator":"targets","paths":["firmware/*.zip"]},
                      {"name":"C","delegator":"A","paths":["firmware/*"]}],
             "owners":{"firmware/pkg.zip":"C"}})",
         "firmware/pkg.zip",
         true,
         {"A", "C"}},
        {"signed only by a role not delegated the path",
         R"({"roles":[{"name":"A","delegator":"targets","paths":["firmware/*.zip"]},
                      {"name":"C","delegator":"A","paths":["firmware/*"]}],
             "owners":{"firmware/other.bin":"C"}})",
         "firmware/other.bin",
         false,
         {}},
        {"a terminating role ends the search",
         R"({"roles":[{"name":"A","delegator":"targets","paths":["firmware/*"],"terminating":true},
                      {"name":"B","delegator":"targets","paths":["firmware/*"]}],
             "owners":{"firmware/pkg.zip":"B"}})",
         "firmware/pkg.zip",
         false,
         {"A"}},
        {"a role that is not terminating lets the search go on",
         R"({"roles":[{"name":"A","delegator":"targets","paths":["firmware/*"]},
                      {"name":"B","delegator":"targets","paths":["firmware/*"]}],
             "owners":{"firmware/pkg.zip":"B"}})",
         "firmware/pkg.zip",
         true,
         {"A", "B"}},
        {"hash prefixes",
         R"({"roles":[{"name":"A","delegator":"targets","pathHashPrefixes":["0","1","2","3","4","5","6","7"]},
                      {"name":"B","delegator":"targets","pathHashPrefixes":["8","9","a","b","c","d","e","f"]}],
             "owners":{"firmware/pkg.zip":"B"}})",
         // SHA-256("firmware/pkg.zip") begins with a digit of B's half.
         "firmware/pkg.zip",
         true,
         {"B"}},
        {"hash bins",
         R"({"bins":{"delegator":"targets","bitLength":3,"prefix":"bin"},
                          "owners":{"firmware/pkg.zip":"bins"}})",
         "firmware/pkg.zip",
         true,
         {"bin-4"}},
        {"a role signed with another role's key",
         R"({"roles":[{"name":"A","delegator":"targets","paths":["docs/*"]},
                      {"name":"B","delegator":"targets","paths":["firmware/*"]}],
             "owners":{"firmware/pkg.zip":"B"}, "signedBy":{"B":"A"}})",
         "firmware/pkg.zip",
         false,
         {"B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        WriteFile(Www + QStringLiteral("/firmware/pkg.zip"), "package");
        WriteFile(Www + QStringLiteral("/firmware/other.bin"), "other");
        WriteFile(Www + QStringLiteral("/docs/readme.md"), "readme");
        Layout(c.Layout);
        Make(QStringList {QStringLiteral("--consistent")} + WithLayout());
        ASSERT_EQ(Init(), 0);
        Asked();
        const TProgramRun run = Download({QString::fromUtf8(c.Target)});
        EXPECT_EQ(run.Exit, c.Found ? 0 : 1) << run.Out.toStdString();
        QStringList roles;
        for (const QString &path : Asked()) {
            const QString name = path.section(u'/', -1);
            if (path.startsWith(QLatin1String("/metadata/1.")) && !name.endsWith(QLatin1String(".snapshot.json"))
                && !name.endsWith(QLatin1String(".targets.json")))
                roles << name.section(u'.', 1, -2);
        }
        EXPECT_EQ(roles, c.Roles);
        const std::map<QString, QByteArray> expected = c.Found
            ? std::map<QString, QByteArray> {{QString::fromLatin1(QByteArray(c.Target).toPercentEncoding()),
                                              ReadAll(Www + u'/' + QString::fromUtf8(c.Target))}}
            : std::map<QString, QByteArray> {};
        EXPECT_EQ(Downloaded(), expected);
    }
}

// The metadata folder is what a plain TUF client keeps: one file per role, each the bytes received,
// root.json the newest root that verified, however many versions the chain went through.
TEST_F(TufClientTest, RootRotationsLeaveOneFileAPerRole)
{
    Make({QStringLiteral("--consistent")});
    ASSERT_EQ(Init(), 0);
    const QStringList refresh
        = {QStringLiteral("--metadata-url"), Server.Url(QStringLiteral("/metadata")), QStringLiteral("refresh")};
    ASSERT_EQ(Client(refresh).Exit, 0);
    Make({QStringLiteral("--rotate-root")});
    Make({QStringLiteral("--rotate-root")});
    Asked();

    const TProgramRun run = Client(refresh);
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(Asked().mid(0, 4),
              (QStringList {QStringLiteral("/metadata/2.root.json"), QStringLiteral("/metadata/3.root.json"),
                            QStringLiteral("/metadata/4.root.json"), QStringLiteral("/metadata/timestamp.json")}));
    EXPECT_EQ(QDir(MetadataDir).entryList(QDir::Files | QDir::Hidden),
              (QStringList {QStringLiteral("root.json"), QStringLiteral("snapshot.json"),
                            QStringLiteral("targets.json"), QStringLiteral("timestamp.json")}));
    for (const char *role : {"root", "timestamp", "snapshot", "targets"}) {
        SCOPED_TRACE(role);
        const QString name = QStringLiteral("/%1.json").arg(QLatin1String(role));
        EXPECT_EQ(ReadAll(MetadataDir + name), ReadAll(Www + QStringLiteral("/metadata") + name));
    }

    // A root the trusted one did not sign: refused, the last good root stays as received.
    const QByteArray good = ReadAll(MetadataDir + QStringLiteral("/root.json"));
    Make({QStringLiteral("--rotate-root"), QStringLiteral("--new-key-only")});
    EXPECT_EQ(Client(refresh).Exit, 1);
    EXPECT_EQ(ReadAll(MetadataDir + QStringLiteral("/root.json")), good);
    EXPECT_EQ(QDir(MetadataDir).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// Root versions another implementation signs while the client is away, followed in one refresh:
// the client ends on the newest root that verified, kept as received.
TEST_F(TufClientTest, RootRotationsMadeByAnotherImplementation)
{
    const auto steps = [](std::initializer_list<const char *> options) {
        QStringList list;
        for (const char *option : options)
            list << QString::fromLatin1(option);
        return list;
    };
    const struct
    {
        const char *Name;
        std::vector<QStringList> Steps; // make-repo options, one publication each
        int Exit;
        int Root; // the root version trusted after the refresh
    } cases[] = {
        {"keys and thresholds change over many versions",
         {steps({"--rotate-root", "--root-keys", "3", "--root-threshold", "2"}),
          steps({"--rotate-root", "--root-keys", "2", "--root-threshold", "2"}),
          steps({"--rotate-root", "--root-keys", "1", "--root-threshold", "1"}), steps({})},
         0,
         4},
        {"a root expired on the way",
         {steps({"--rotate-root", "--expires", "root=-60"}), steps({"--rotate-root"})},
         0,
         3},
        {"the newest root expired", {steps({"--rotate-root", "--expires", "root=-60"})}, 1, 2},
        {"a new threshold its keys do not meet",
         {steps({"--rotate-root", "--root-keys", "2", "--root-threshold", "2", "--signers", "root=1"})},
         1,
         1},
        {"too few of the old keys",
         {steps({"--rotate-root", "--root-keys", "3", "--root-threshold", "2"}),
          steps({"--rotate-root", "--old-signers", "1"})},
         1,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        Make({QStringLiteral("--consistent")});
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Refresh().Exit, 0);
        for (const QStringList &step : c.Steps)
            Make(step);
        const TProgramRun run = Refresh();
        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        EXPECT_EQ(Version(QStringLiteral("root")), c.Root);
        EXPECT_EQ(ReadAll(MetadataDir + QStringLiteral("/root.json")),
                  ReadAll(Www + QStringLiteral("/metadata/%1.root.json").arg(c.Root)));
    }
}

// A stolen timestamp or snapshot key pushed the version far ahead; the maker's new key for the role
// lets the repository start low again, while without one the lower version is a rollback.
TEST_F(TufClientTest, NewKeysRecoverFromAFastForward)
{
    const struct
    {
        const char *Role;
        bool Rotated;
        int Exit;
        int Version; // of the role after the refresh
    } cases[] = {
        {"timestamp", true, 0, 1},
        {"timestamp", false, 1, 1000},
        {"snapshot", true, 0, 1},
        {"snapshot", false, 1, 1000},
    };
    for (const auto &c : cases) {
        const QString role = QString::fromLatin1(c.Role);
        SCOPED_TRACE((role + (c.Rotated ? QStringLiteral(" with a new key") : QStringLiteral(" alone"))).toStdString());
        StartOver();
        Make({QStringLiteral("--consistent")});
        ASSERT_EQ(Init(), 0);
        Make({QStringLiteral("--next-version"), role + QStringLiteral("=1000")});
        ASSERT_EQ(Refresh().Exit, 0);
        ASSERT_EQ(Version(role), 1000);

        Make((c.Rotated ? QStringList {QStringLiteral("--rotate-key"), role} : QStringList {})
             + QStringList {QStringLiteral("--next-version"), role + QStringLiteral("=1")});
        const TProgramRun run = Refresh();
        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        EXPECT_EQ(Version(role), c.Version);
    }
}

// A delegated role reached through two delegators, of which only one lists the key that signs it:
// what was verified through the first vouches for nothing when the second reaches it, whether in the
// same run or from the stored file in a later one. Signed for both, it serves both.
TEST_F(TufClientTest, ADelegatedRoleIsVerifiedAgainstTheDelegatorOfEachLookup)
{
    const QStringList first = {QStringLiteral("a/one")};
    const QStringList second = {QStringLiteral("b/two")};
    const struct
    {
        const char *Name;
        bool SignedForBoth;
        std::vector<QStringList> Runs; // one download per entry
        std::vector<int> Exits;
    } cases[] = {
        {"one run", false, {first + second}, {1}},
        {"two runs", false, {first, second}, {0, 1}},
        {"signed for both delegators", true, {first + second}, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        WriteFile(Www + QStringLiteral("/a/one"), "one");
        WriteFile(Www + QStringLiteral("/b/two"), "two");
        Layout(R"({"roles":[{"name":"A","delegator":"targets","paths":["a/*"]},
                            {"name":"B","delegator":"targets","paths":["b/*"]},
                            {"name":"C","delegator":"A","paths":["a/*"]},
                            {"name":"C","delegator":"B","paths":["b/*"],"key":"stranger"}],
                   "owners":{"a/one":"C","b/two":"C"})"
               + QByteArray(c.SignedForBoth ? R"(, "signedBy":{"C":["C","stranger"]}})" : "}"));
        Make(QStringList {QStringLiteral("--consistent")} + WithLayout());
        ASSERT_EQ(Init(), 0);
        for (std::size_t i = 0; i < c.Runs.size(); ++i) {
            const TProgramRun run = Download(c.Runs[i]);
            EXPECT_EQ(run.Exit, c.Exits[i]) << run.Err.toStdString();
        }
        std::map<QString, QByteArray> expected = {{QStringLiteral("a%2Fone"), "one"}};
        if (c.SignedForBoth)
            expected[QStringLiteral("b%2Ftwo")] = "two";
        EXPECT_EQ(Downloaded(), expected);
    }
}

} // namespace
} // namespace tessaro::test
