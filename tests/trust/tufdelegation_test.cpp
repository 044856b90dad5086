// Delegated targets roles: the path patterns, hash bins and quoting, then the search through
// delegation graphs over an in-memory repository, and the faults of a delegated role.
#include "testenv.h"
#include "testfiles.h"
#include "testrepository.h"
#include "trust/tufdelegation.h"
#include "trust/tufrepository.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

TEST(TufPathPatterns, WildcardsStayWithinOneSegment)
{
    const struct
    {
        const char *Pattern, *Path;
        bool Matches;
    } cases[] = {
        {"*", "file", true},
        {"*", "dir/file", false},
        {"*/*", "dir/file", true},
        {"dir/*", "dir/file", true},
        {"dir/*", "dir/sub/file", false},
        {"*.py", "setup.py", true},
        {"*.py", "pkg/setup.py", false},
        {"releases/*/*", "releases/x/x_v1", true},
        {"releases/*/*", "releases/x_v1", false},
        {"releases/y/*.zip", "releases/y/y_v1.zip", true},
        {"releases/y/*.zip", "releases/z/z_v1.zip", false},
        {"f?le", "file", true},
        {"f?le", "fle", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxxc", false},
        {"[ab]c", "bc", true},
        {"[a-c]x", "cx", true},
        {"[!ab]c", "bc", false},
        {"[!ab]c", "dc", true},
        {"[unclosed", "[unclosed", true},
        {"file", "file", true},
        {"file", "files", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TufPathMatches(c.Pattern, c.Path), c.Matches) << c.Pattern << " ~ " << c.Path;
}

TEST(TufHashBins, BinIsTheTopBitsOfThePathsDigest)
{
    // SHA-256("foo") begins 2c26b46b.
    EXPECT_EQ(TufHashBinName("bin", 1, "foo"), "bin-0");
    EXPECT_EQ(TufHashBinName("bin", 4, "foo"), "bin-2");
    EXPECT_EQ(TufHashBinName("bin", 8, "foo"), "bin-2c");
    EXPECT_EQ(TufHashBinName("bin", 10, "foo"), "bin-0b0");
    EXPECT_EQ(TufHashBinName("bin", 32, "foo"), "bin-2c26b46b");
}

TEST(TufQuoting, RoleNamesAndTargetPaths)
{
    // TufQuote encodes each character outside letters, digits and "~_.-" as percent-escaped UTF-8
    // bytes. It encodes '/' too, so a role name stays one path segment. TufQuotePath keeps the
    // slashes between segments and quotes each segment alone.
    EXPECT_EQ(TufQuote(QStringLiteral("?")), QStringLiteral("%3F"));
    EXPECT_EQ(TufQuote(QStringLiteral("#")), QStringLiteral("%23"));
    EXPECT_EQ(TufQuote(QStringLiteral("../delegatedrole")), QStringLiteral("..%2Fdelegatedrole"));
    EXPECT_EQ(TufQuote(QStringLiteral("a b~_.-Z9")), QStringLiteral("a%20b~_.-Z9"));
    EXPECT_EQ(TufQuote(QStringLiteral("ключ")), QStringLiteral("%D0%BA%D0%BB%D1%8E%D1%87"));
    EXPECT_EQ(TufQuotePath(QStringLiteral("dir/a b?.txt")), QStringLiteral("dir/a%20b%3F.txt"));
}

// One delegation of a graph: delegator hands paths to name.
struct TEdge
{
    // Delegator must already be "targets" or a role added by an earlier edge, because
    // DelegationsOf looks it up with at().
    std::string Delegator, Name;
    bool Terminating = false;
    // The default "*" hands on every single-segment path, including the test paths used below.
    std::vector<std::string> Paths = {"*"};
};

class DelegationTest : public ::testing::Test
{
protected:
    TTestRepository Repo;
    QString State = NewTempDir(QStringLiteral("trust"));
    // AddRole fills this map, and Delegate reads it. Delegate lists a role's own key unless it is
    // given another one, and that is how a delegator comes to list a key that did not sign the
    // role.
    std::map<QString, TTufSigningKey> RoleKeys; // each delegated role's key, shared by its delegators

    std::unique_ptr<TTrustedRepository> Client()
    {
        // Each call makes a fresh client from the repository's first root. The client reads and
        // writes the State folder and gets its time from TestNow. Clients made without resetting
        // State share what earlier clients stored there.
        return std::make_unique<TTrustedRepository>(Repo.InitialRoot(), State, [] { return TestNow(); });
    }

    nlohmann::json &DelegationsOf(const QString &delegator)
    {
        // Top-level delegations live in Repo.Delegations, and a delegated role's live in its own
        // signed part. at() throws when the delegator was never added.
        nlohmann::json &d = delegator == QLatin1String("targets") ? Repo.Delegations
                                                                  : Repo.Delegated.at(delegator).Signed["delegations"];
        // The first delegation from a role creates its empty keys object and roles list. Later
        // edges then append to them.
        if (d.is_null())
            d = {{"keys", nlohmann::json::object()}, {"roles", nlohmann::json::array()}};
        return d;
    }

    void AddRole(const QString &name)
    {
        // A role keeps its first key and targets when it is reached again, so every delegator of
        // it points to the same signer.
        if (RoleKeys.contains(name))
            return;
        RoleKeys[name] = GenerateEd25519Key();
        Repo.Delegated[name] = {MakeTufTargets(1, TestNow().addDays(30), {}), {RoleKeys[name]}};
    }

    // delegator hands paths to name, under key (name's own key when not given).
    void Delegate(const TEdge &edge, const TTufSigningKey *key = nullptr)
    {
        const QString name = QString::fromStdString(edge.Name);
        AddRole(name);
        // With a key given, the delegator trusts that key while the role stays signed with
        // RoleKeys[name].
        const TTufSigningKey &trusted = key ? *key : RoleKeys[name];
        nlohmann::json &d = DelegationsOf(QString::fromStdString(edge.Delegator));
        d["keys"][trusted.KeyId().toStdString()] = trusted.Public;
        d["roles"].push_back({{"name", edge.Name},
                              {"keyids", {trusted.KeyId().toStdString()}},
                              {"threshold", 1},
                              {"terminating", edge.Terminating},
                              {"paths", edge.Paths}});
    }

    void AddTarget(const QString &role, const QString &path, const QByteArray &content)
    {
        const TTufTarget target = DescribeTufTarget(path, content);
        nlohmann::json entry = {{"length", target.Length}, {"hashes", {{"sha256", target.Sha256.toStdString()}}}};
        // Top-level targets go through Repo.Targets as descriptions. Delegated ones are written
        // straight into the role's signed JSON with their length and SHA-256.
        if (role == QLatin1String("targets"))
            Repo.Targets.push_back(target);
        else
            Repo.Delegated.at(role).Signed["targets"][path.toStdString()] = entry;
    }

    // The delegated roles' files the client asked for, in order, by role name.
    std::vector<std::string> AskedRoles() const
    {
        std::vector<std::string> roles;
        for (const QString &path : Repo.Server.Asked) {
            // Each asked path looks like "metadata/<name>.json". chop(5) drops ".json". With
            // consistent snapshots the leading version is dropped too, so "1...%2Frole%3F" becomes
            // "..%2Frole%3F" and then decodes to "../role?".
            QString name = path.mid(QStringLiteral("metadata/").size());
            name.chop(5);
            if (Repo.Consistent)
                name = name.section(u'.', 1);
            // Top-level roles and root versions such as "2.root" are left out, so only delegated
            // roles are counted.
            if (!TufTopLevelRoles.contains(name) && !name.endsWith(QLatin1String("root")))
                roles.push_back(QByteArray::fromPercentEncoding(name.toLatin1()).toStdString());
        }
        return roles;
    }
};

TEST_F(DelegationTest, GraphsAreSearchedDepthFirstInTheirOrder)
{
    const struct
    {
        const char *Name;
        std::vector<TEdge> Edges;
        std::vector<std::string> Visited;
    } graphs[] = {
        {"one delegation", {{"targets", "A"}}, {"A"}},
        {"two levels", {{"targets", "A"}, {"targets", "B"}, {"B", "C"}}, {"A", "B", "C"}},
        {"depth first", {{"targets", "A"}, {"targets", "B"}, {"A", "C"}, {"A", "D"}}, {"A", "C", "D", "B"}},
        {"three levels depth first",
         {{"targets", "A"}, {"targets", "B"}, {"A", "C"}, {"C", "D"}},
         {"A", "C", "D", "B"}},
        {"terminating drops the rest", {{"targets", "A"}, {"targets", "B"}, {"A", "C", true}, {"A", "D"}}, {"A", "C"}},
        {"terminating keeps its own descendants",
         {{"targets", "A"}, {"targets", "B"}, {"A", "C", true}, {"C", "D"}},
         {"A", "C", "D"}},
        {"branches not matching the path are skipped",
         {{"targets", "A", false, {"*.py"}}, {"targets", "B"}, {"A", "C"}},
         {"B"}},
        {"a cycle visits each role once",
         {{"targets", "A"}, {"targets", "B"}, {"B", "C"}, {"C", "D"}, {"D", "B"}},
         {"A", "B", "C", "D"}},
        {"a role reached twice is visited once",
         {{"targets", "A"}, {"targets", "B"}, {"B", "C"}, {"A", "C"}},
         {"A", "C", "B"}},
        {"a role is reached where its path matches",
         {{"targets", "A"}, {"targets", "B"}, {"B", "C"}, {"A", "C", false, {"*.py"}}},
         {"A", "B", "C"}},
    };
    for (const auto &graph : graphs) {
        SCOPED_TRACE(graph.Name);
        // The repository, keys and state folder are all reset, so nothing stored for an earlier
        // graph serves this one.
        Repo = TTestRepository();
        RoleKeys.clear();
        State = NewTempDir(QStringLiteral("trust"));
        for (const TEdge &edge : graph.Edges)
            Delegate(edge);
        Repo.Publish();
        auto client = Client();
        client->Refresh(Repo.Server);
        // No role lists "missingpath", so the search walks every role it may reach, and the order
        // of requests is the visiting order. A branch whose patterns do not match "missingpath",
        // like "*.py", is never fetched.
        EXPECT_FALSE(client->FindTarget(Repo.Server, QStringLiteral("missingpath")));
        EXPECT_EQ(AskedRoles(), graph.Visited);
    }
}

TEST_F(DelegationTest, TargetsAreFoundWhereTheirPathIsDelegated)
{
    Delegate({"targets", "A", false, {"*.doc", "*.md"}});
    Delegate({"targets", "B", false, {"releases/*/*"}});
    Delegate({"B", "C", false, {"releases/x/*"}});
    Delegate({"B", "D", false, {"releases/y/*.zip"}});
    AddTarget(QStringLiteral("targets"), QStringLiteral("targetfile"), "top");
    AddTarget(QStringLiteral("A"), QStringLiteral("README.md"), "readme by A");
    AddTarget(QStringLiteral("C"), QStringLiteral("releases/x/x_v1"), "x by C");
    AddTarget(QStringLiteral("D"), QStringLiteral("releases/y/y_v1.zip"), "y by D");
    // Listed by D, but B hands D only releases/y: nobody trusted for the path signed it.
    AddTarget(QStringLiteral("D"), QStringLiteral("releases/z/z_v1.zip"), "z by D");
    Repo.Publish();

    const struct
    {
        const char *Path;
        qint64 Length; // -1: not found
        std::vector<std::string> Visited;
    } cases[] = {
        {"targetfile", 3, {}},
        {"README.md", 11, {"A"}},
        {"releases/x/x_v1", 6, {"B", "C"}},
        {"releases/y/y_v1.zip", 6, {"B", "D"}},
        {"releases/z/z_v1.zip", -1, {"B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Path);
        // A new state folder per case makes every lookup fetch its roles from the server.
        State = NewTempDir(QStringLiteral("trust"));
        auto client = Client();
        client->Refresh(Repo.Server);
        // Clearing after Refresh leaves only the requests made by the lookup itself.
        Repo.Server.Asked.clear();
        const std::optional<TTufTarget> found = client->FindTarget(Repo.Server, QString::fromUtf8(c.Path));
        EXPECT_EQ(found ? found->Length : -1, c.Length);
        EXPECT_EQ(AskedRoles(), c.Visited);
        // The delegated roles are stored and serve the next lookup without the server.
        EXPECT_EQ(client->Target(QString::fromUtf8(c.Path)).has_value(), c.Length >= 0);
    }
}

TEST_F(DelegationTest, AtMostThirtyTwoRolesAreVisited)
{
    // targets -> r1 -> r2 -> ... -> r40, each handing on everything.
    std::string delegator = "targets";
    // Each role delegates to the next one, so rN sits N levels below targets.
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "r" + std::to_string(i);
        Delegate({delegator, name});
        delegator = name;
    }
    AddTarget(QStringLiteral("r31"), QStringLiteral("in31"), "31");
    AddTarget(QStringLiteral("r32"), QStringLiteral("in32"), "32");
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_TRUE(client->FindTarget(Repo.Server, QStringLiteral("in31")));
    Repo.Server.Asked.clear();
    // The lookup of in32 fails because r32 is never fetched, as the empty request list below
    // shows. The fault lies in the visit limit and not in r32's content.
    EXPECT_FALSE(client->FindTarget(Repo.Server, QStringLiteral("in32")));
    EXPECT_EQ(AskedRoles().size(), 0u); // r1..r31 were loaded by the first lookup already
}

TEST_F(DelegationTest, HashBinsSendEachPathToItsOwnBin)
{
    const TTufSigningKey binKey = GenerateEd25519Key();
    // succinct_roles with bit_length 4 stands for 16 bins named by the name prefix and one hex
    // digit. All of the bins share a single key.
    Repo.Delegations
        = {{"keys", {{binKey.KeyId().toStdString(), binKey.Public}}},
           {"succinct_roles",
            {{"keyids", {binKey.KeyId().toStdString()}}, {"threshold", 1}, {"bit_length", 4}, {"name_prefix", "bin"}}}};
    for (int bin = 0; bin < 16; ++bin)
        Repo.Delegated[QStringLiteral("bin-%1").arg(bin, 1, 16)]
            = {MakeTufTargets(1, TestNow().addDays(30), {}), {binKey}};
    const QString home = QString::fromStdString(TufHashBinName("bin", 4, "firmware/a.zip"));
    // Other is any bin that is not home, so a2.zip can be listed in a bin it does not hash to.
    const QString other = home == QLatin1String("bin-0") ? QStringLiteral("bin-1") : QStringLiteral("bin-0");
    AddTarget(home, QStringLiteral("firmware/a.zip"), "in its bin");
    // A bin speaks only for its own paths.
    AddTarget(other, QStringLiteral("firmware/a2.zip"), "in another bin");
    // This guard keeps the case meaningful. If a2.zip did hash into other, the lookup at the end
    // would rightly succeed.
    ASSERT_NE(TufHashBinName("bin", 4, "firmware/a2.zip"), other.toStdString());
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    Repo.Server.Asked.clear();
    const std::optional<TTufTarget> found = client->FindTarget(Repo.Server, QStringLiteral("firmware/a.zip"));
    ASSERT_TRUE(found);
    // 10 is the length of "in its bin".
    EXPECT_EQ(found->Length, 10);
    // Hash bins send the lookup straight to one bin, so no other bin is fetched.
    EXPECT_EQ(AskedRoles(), std::vector<std::string> {home.toStdString()});
    EXPECT_FALSE(client->FindTarget(Repo.Server, QStringLiteral("firmware/a2.zip")));
}

TEST_F(DelegationTest, ConsistentSnapshotsAndUnusualNames)
{
    Repo = TTestRepository();
    Repo.Consistent = true;
    // The files served so far are dropped, and root is published again so that every file follows
    // the consistent naming.
    Repo.Server.Files.clear();
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    Delegate({"targets", "../role?"});
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_FALSE(client->FindTarget(Repo.Server, QStringLiteral("missing")));
    // With consistent snapshots the request is "<version>.<quoted name>.json", which makes a
    // version of 1 and "..%2Frole%3F" read as "1...%2Frole%3F".
    EXPECT_EQ(Repo.Server.Asked.back(), QStringLiteral("metadata/1...%2Frole%3F.json"));
    // The stored file carries the quoted name as well, so it lands directly in State as one file.
    EXPECT_TRUE(QFileInfo::exists(State + QStringLiteral("/..%2Frole%3F.json")));
}

// What a delegated role may not do; each refusal ends the lookup with its failure.
TEST_F(DelegationTest, DelegatedRoleFaultsAreRefused)
{
    const struct
    {
        const char *Name;
        std::function<void(TTestRepository &)> Apply;
        TTrustFailure Failure;
    } faults[] = {
        {"signed by a key the delegator does not give it",
         [](TTestRepository &repo) { repo.Delegated[QStringLiteral("A")].Signers = {GenerateEd25519Key()}; },
         TTrustFailure::UnknownKey},
        {"changed after signing",
         [](TTestRepository &repo) {
             // This fault rewrites a served file, so it publishes first itself. Publishing again
             // afterwards would sign over the change.
             repo.Publish(false);
             QByteArray &text = repo.Server.Files[QStringLiteral("metadata/A.json")];
             nlohmann::json file = nlohmann::json::parse(text.toStdString());
             // An added field changes the signed bytes without a new signature.
             file["signed"]["x"] = 1;
             text = QByteArray::fromStdString(file.dump());
         },
         TTrustFailure::BadSignature},
        {"another version than the snapshot lists",
         [](TTestRepository &repo) {
             repo.Publish(false);
             // The copy is re-signed with A's own keys, so only its version disagrees with the
             // snapshot, which still lists 1.
             nlohmann::json other = repo.Delegated[QStringLiteral("A")].Signed;
             other["version"] = 2;
             repo.Server.Files[QStringLiteral("metadata/A.json")]
                 = SignTufMetadata(other, repo.Delegated[QStringLiteral("A")].Signers);
         },
         TTrustFailure::VersionMismatch},
        {"expired",
         [](TTestRepository &repo) { repo.Delegated[QStringLiteral("A")].Signed["expires"] = "2026-05-01T00:00:00Z"; },
         TTrustFailure::Expired},
        {"longer than the snapshot lists",
         [](TTestRepository &repo) {
             repo.Publish();
             // One extra byte makes the served file longer than the length the snapshot records
             // for A.
             repo.Server.Files[QStringLiteral("metadata/A.json")] += ' ';
         },
         TTrustFailure::WrongLength},
        {"not in the snapshot",
         [](TTestRepository &repo) {
             repo.Publish();
             // A's signed bytes are kept. A is then removed and the repository published again, so
             // the snapshot no longer lists A while the server still serves A.
             const QByteArray a = repo.Server.Files[QStringLiteral("metadata/A.json")];
             repo.Delegated.erase(QStringLiteral("A"));
             repo.Publish();
             repo.Server.Files[QStringLiteral("metadata/A.json")] = a;
         },
         TTrustFailure::NotListed},
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.Name);
        Repo = TTestRepository();
        RoleKeys.clear();
        State = NewTempDir(QStringLiteral("trust"));
        Delegate({"targets", "A"});
        AddTarget(QStringLiteral("A"), QStringLiteral("file"), "content");
        fault.Apply(Repo);
        // Only faults that did not publish themselves are published here. The check relies on a
        // fresh repository reading TargetsVersion as 0.
        if (Repo.TargetsVersion == 0)
            Repo.Publish();
        auto client = Client();
        client->Refresh(Repo.Server);
        // The lookup must throw. Returning at all, found or not, counts as a failure of the test.
        try {
            client->FindTarget(Repo.Server, QStringLiteral("file"));
            ADD_FAILURE() << "accepted";
        } catch (const ETrustError &e) {
            // The failure kinds are compared as ints so that a mismatch prints as a number.
            EXPECT_EQ(int(e.Failure()), int(fault.Failure)) << e.Message().toStdString();
        }
    }
}

// C is delegated by A under one key and by B under another, and signed with A's only: whatever
// was loaded or stored under A's delegation, B's lookups must not trust it.
// A delegated role may bear any name, one that looks like a kept root version too: it does not
// pass for a root in the state folder, so the next run still starts from the configured root. (Only
// with consistent snapshots does the repository itself keep the two apart.)
TEST_F(DelegationTest, ARoleNamedLikeARootVersionIsNoRoot)
{
    // Consistent naming makes the repository serve root versions as "N.root.json" and the role as
    // "1.2.root.json", so the two never clash there.
    Repo.Consistent = true;
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    // Stored in State, this role's file is named "2.root.json", the same name a kept second root
    // version would get.
    Delegate({"targets", "2.root"});
    AddTarget(QStringLiteral("2.root"), QStringLiteral("pkg.zip"), "package");
    Repo.Publish();
    // Both runs share State, so the second one starts with the file the first one stored under the
    // role's name.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto client = Client();
        client->Refresh(Repo.Server);
        // Root stays at version 1 in both runs. The stored role file never counts as a newer root.
        EXPECT_EQ(client->RootVersion(), 1);
        EXPECT_TRUE(client->FindTarget(Repo.Server, QStringLiteral("pkg.zip")));
    }
}

TEST_F(DelegationTest, ARoleIsVerifiedAgainstTheDelegatorOfEachLookup)
{
    Delegate({"targets", "A", false, {"a/*"}});
    Delegate({"targets", "B", false, {"b/*"}});
    Delegate({"A", "C", false, {"*/*"}});
    const TTufSigningKey otherKey = GenerateEd25519Key();
    // B lists otherKey for C, while C stays signed with its own key, which only A lists.
    Delegate({"B", "C", false, {"*/*"}}, &otherKey);
    AddTarget(QStringLiteral("C"), QStringLiteral("a/x"), "by C");
    AddTarget(QStringLiteral("C"), QStringLiteral("b/y"), "by C too");
    Repo.Publish();

    auto client = Client();
    client->Refresh(Repo.Server);
    // The path a/x is reached through A, whose listed key did sign C, so it is found.
    EXPECT_TRUE(client->FindTarget(Repo.Server, QStringLiteral("a/x")));
    const auto refusedThroughB = [&](TTrustedRepository &c) {
        try {
            c.FindTarget(Repo.Server, QStringLiteral("b/y"));
            ADD_FAILURE() << "C trusted under B's delegation";
        } catch (const ETrustError &e) {
            EXPECT_EQ(int(e.Failure()), int(TTrustFailure::UnknownKey)) << e.Message().toStdString();
        }
    };
    // C is already loaded from the lookup through A, yet reaching it through B must still fail
    // with UnknownKey.
    refusedThroughB(*client);

    // The next run finds C stored under its name: still judged by the delegator at hand.
    auto next = Client();
    // The new client reuses State, so A and C are read from their stored files rather than
    // fetched.
    next->Refresh(Repo.Server);
    refusedThroughB(*next);
    Repo.Server.Asked.clear();
    // The stored C still serves a lookup through A, the delegator whose key signed it.
    EXPECT_TRUE(next->FindTarget(Repo.Server, QStringLiteral("a/x")));
    EXPECT_EQ(AskedRoles(), std::vector<std::string> {}); // A and C came from the state folder
}

} // namespace
