// The client workflow over an in-memory repository: what a good repository gives, and a table of
// the attacks and faults it must refuse, each against a client that trusted two earlier
// publications already.
#include "testenv.h"
#include "testfiles.h"
#include "testrepository.h"
#include "trust/tufmetadata.h"
#include "trust/tufrepository.h"
#include "util/sha256.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

const QString TimestampFile = QStringLiteral("metadata/timestamp.json");
const QString SnapshotFile = QStringLiteral("metadata/snapshot.json");
const QString TargetsFile = QStringLiteral("metadata/targets.json");

// run raises an ETrustError of failure whose message holds named.
void ExpectTrustFailure(const std::function<void()> &run, TTrustFailure failure, const QString &named)
{
    try {
        run();
        ADD_FAILURE() << "accepted";
    } catch (const ETrustError &e) {
        EXPECT_EQ(int(e.Failure()), int(failure)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(named)) << e.Message().toStdString();
    }
}

class TrustedRepositoryTest : public ::testing::Test
{
protected:
    // Each test starts from a fresh test repository; AttacksAndFaultsAreRefusedByName reassigns it
    // for each attack.
    TTestRepository Repo;
    // The client's state folder, where trusted metadata is stored between runs; a new temporary
    // folder per fixture, also replaced per attack.
    QString State = NewTempDir(QStringLiteral("trust"));
    // The lambda passed to the client captures this and reads Now at every call, so a test that
    // reassigns Now moves the clock of every client it builds afterwards, as the expiry tests do.
    QDateTime Now = TestNow();

    // Every call builds a new client from the initial root, so anything one client learned reaches
    // the next only through the files in State; the tests use this to model separate runs of the
    // program.
    std::unique_ptr<TTrustedRepository> Client()
    {
        return std::make_unique<TTrustedRepository>(Repo.InitialRoot(), State, [this] { return Now; });
    }

    // Refreshes a fresh client against the current server files and requires the given refusal.
    void ExpectRefused(TTrustFailure failure, const QString &named)
    {
        ExpectTrustFailure([this] { Client()->Refresh(Repo.Server); }, failure, named);
    }
};

TEST_F(TrustedRepositoryTest, GoodRepositoryVerifiesAndListsItsTargets)
{
    // The package bytes are only described to the repository; the client checks length and digest
    // against that description, never against the bytes themselves.
    const QByteArray package = Pattern(5000);
    Repo.Targets.push_back(DescribeTufTarget(QStringLiteral("firmware/update.zip"), package));
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);

    EXPECT_EQ(client->TargetsVersion(), 1);
    EXPECT_EQ(client->RootVersion(), 1);
    // The test repository publishes targets with an expiry 90 days after TestNow, which the client
    // must report exactly.
    EXPECT_EQ(client->TargetsExpires(), TestNow().addDays(90));
    const std::optional<TTufTarget> target = client->Target(QStringLiteral("firmware/update.zip"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Length, 5000);
    EXPECT_EQ(target->Sha256, Sha256Hex(package));
    EXPECT_FALSE(client->Target(QStringLiteral("firmware/other.zip")));
    // After a successful refresh all four roles' files are kept in the state folder under their
    // plain names.
    for (const char *file : {"root.json", "timestamp.json", "snapshot.json", "targets.json"})
        EXPECT_TRUE(QFileInfo::exists(State + u'/' + QLatin1String(file))) << file;

    // An upper-case digest is used on purpose: CheckTarget must compare hex digests regardless of
    // case.
    const QByteArray sha = Sha256Hex(package).toUpper().toLatin1();
    client->CheckTarget(QStringLiteral("firmware/update.zip"), 5000, sha);
    const struct
    {
        const char *Path;
        qint64 Length;
        QByteArray Sha;
        TTrustFailure Failure;
    } refused[] = {
        {"firmware/other.zip", 5000, sha, TTrustFailure::NotListed},
        {"firmware/update.zip", 5001, sha, TTrustFailure::WrongLength},
        {"firmware/update.zip", 5000, Sha256Hex("other").toLatin1(), TTrustFailure::WrongDigest},
        {"firmware/update.zip", 5000, QByteArray(), TTrustFailure::WrongDigest},
    };
    // Each refusal must name the asked path in its message, so a log shows which target failed.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.Path);
        ExpectTrustFailure([&] { client->CheckTarget(QLatin1String(c.Path), c.Length, c.Sha); }, c.Failure,
                           QLatin1String(c.Path));
    }
}

TEST_F(TrustedRepositoryTest, NothingIsListedBeforeAVerification)
{
    Repo.Publish();
    auto client = Client();
    const auto listed = [&] {
        client->Target(QStringLiteral("firmwareinfo.txt"));
    };
    // A client that never refreshed has no list, so any Target lookup throws MetadataMissing.
    ExpectTrustFailure(listed, TTrustFailure::MetadataMissing, QString());
    // A refresh that fails leaves nothing listed either, not the last run's list.
    client->Refresh(Repo.Server);
    // The same client first refreshes successfully, then fails once the timestamp is gone; the
    // lookup at the end proves the failed refresh dropped the list it had before.
    Repo.Server.Files.erase(TimestampFile);
    ExpectTrustFailure([&] { client->Refresh(Repo.Server); }, TTrustFailure::MetadataMissing, TimestampFile);
    ExpectTrustFailure(listed, TTrustFailure::MetadataMissing, QString());
}

// One row of the attack table: a name for the trace, a change applied after two trusted
// publications, and the refusal that must follow.
struct TAttack
{
    const char *Name;
    // Changes the repository (or the state folder) after the client trusted two publications;
    // old holds the files of the first.
    std::function<void(TTestRepository &repo, const std::map<QString, QByteArray> &old, const QString &state)> Apply;
    TTrustFailure Failure;
    const char *Named; // a text the message must hold
};

// Edits the signed part without re-signing, so the signatures no longer match; the far-future date
// keeps the expiry check from refusing first, leaving the signature check as the one that must
// catch it.
QByteArray WithChangedExpiry(const QByteArray &text)
{
    nlohmann::json file = nlohmann::json::parse(text.toStdString());
    file["signed"]["expires"] = "2099-01-01T00:00:00Z";
    return QByteArray::fromStdString(file.dump());
}

// Raises the root version and publishes a root signed only by signers; the keys and thresholds the
// caller set beforehand are what that root carries.
void RotateRootTo(TTestRepository &repo, const std::vector<TTufSigningKey> &signers)
{
    ++repo.RootVersion;
    repo.PublishRoot(signers);
}

// Each change runs after the client trusted publications 1 and 2, so "old" is version 1 and the
// next Publish makes version 3 of each role.
const TAttack Attacks[] = {
    {"timestamp signed by an unknown key",
     [](TTestRepository &repo, auto &, auto &) {
         // The timestamp is signed by a freshly generated key that no trusted root lists.
         repo.Signers[QStringLiteral("timestamp")] = {GenerateEd25519Key()};
         repo.Publish();
     },
     TTrustFailure::UnknownKey, "timestamp.json"},
    {"snapshot below its threshold",
     [](TTestRepository &repo, auto &, auto &) {
         // Copied before the push_back, the first key is kept as the only signer while the new
         // root, signed by the unchanged root keys and so itself accepted, asks two snapshot
         // signatures.
         const TTufSigningKey first = repo.Keys[QStringLiteral("snapshot")][0];
         repo.Keys[QStringLiteral("snapshot")].push_back(GenerateEd25519Key());
         repo.Thresholds[QStringLiteral("snapshot")] = 2;
         RotateRootTo(repo, repo.Keys[QStringLiteral("root")]);
         repo.Signers[QStringLiteral("snapshot")] = {first};
         repo.Publish();
     },
     TTrustFailure::BelowThreshold, "snapshot.json"},
    {"timestamp changed after signing",
     [](TTestRepository &repo, auto &, auto &) {
         // Publishes properly, then alters the served timestamp's expiry after signing.
         repo.Publish();
         repo.Server.Files[TimestampFile] = WithChangedExpiry(repo.Server.Files[TimestampFile]);
     },
     TTrustFailure::BadSignature, "timestamp.json"},
    {"targets changed after signing, listed without hashes",
     [](TTestRepository &repo, auto &, auto &) {
         // Per the case name, the targets are listed without hashes here, so only the signature
         // check can catch the edited targets file.
         repo.Publish(false);
         repo.Server.Files[TargetsFile] = WithChangedExpiry(repo.Server.Files[TargetsFile]);
     },
     TTrustFailure::BadSignature, "targets.json"},
    {"expired timestamp",
     [](TTestRepository &repo, auto &, auto &) {
         // Zero days puts the expiry exactly at the client's clock; the test requires an expiry
         // equal to now to count as expired.
         repo.ExpiresDays[QStringLiteral("timestamp")] = 0;
         repo.Publish();
     },
     TTrustFailure::Expired, "timestamp.json"},
    {"expired snapshot",
     [](TTestRepository &repo, auto &, auto &) {
         repo.ExpiresDays[QStringLiteral("snapshot")] = -1;
         repo.Publish();
     },
     TTrustFailure::Expired, "snapshot.json"},
    {"expired targets",
     [](TTestRepository &repo, auto &, auto &) {
         repo.ExpiresDays[QStringLiteral("targets")] = -1;
         repo.Publish();
     },
     TTrustFailure::Expired, "targets.json"},
    {"expired new root",
     [](TTestRepository &repo, auto &, auto &) {
         // The rotated root, version 2, is otherwise valid but expired a day ago; a new root that
         // is the last in the chain must be current.
         repo.ExpiresDays[QStringLiteral("root")] = -1;
         RotateRootTo(repo, repo.Keys[QStringLiteral("root")]);
     },
     TTrustFailure::Expired, "root.json"},
    {"older timestamp than trusted",
     [](TTestRepository &repo, auto &old, auto &) { repo.Server.Files[TimestampFile] = old.at(TimestampFile); },
     TTrustFailure::RolledBack, "timestamp.json"},
    {"timestamp naming an older snapshot",
     [](TTestRepository &repo, auto &, auto &) {
         // Publish advances the counter before writing, so resetting it to 0 publishes snapshot
         // version 1 while the client trusts 2; the timestamp's snapshot entry is what gets
         // refused.
         repo.SnapshotVersion = 0;
         repo.Publish();
     },
     TTrustFailure::RolledBack, "snapshot"},
    {"snapshot naming older targets",
     [](TTestRepository &repo, auto &, auto &) {
         // Same reset for targets: the snapshot names targets version 1 below the trusted 2.
         repo.TargetsVersion = 0;
         repo.Publish();
     },
     TTrustFailure::RolledBack, "targets.json"},
    {"snapshot of another version than timestamp names",
     [](TTestRepository &repo, auto &old, auto &) {
         // The timestamp of publication 3 names snapshot 3, but publication 1's snapshot file is
         // served; the mismatch is reported as VersionMismatch rather than as a rollback.
         repo.Publish(false);
         repo.Server.Files[SnapshotFile] = old.at(SnapshotFile);
     },
     TTrustFailure::VersionMismatch, "snapshot.json"},
    {"targets of another version than snapshot names",
     [](TTestRepository &repo, auto &old, auto &) {
         repo.Publish(false);
         repo.Server.Files[TargetsFile] = old.at(TargetsFile);
     },
     TTrustFailure::VersionMismatch, "targets.json"},
    {"snapshot longer than listed",
     [](TTestRepository &repo, auto &, auto &) {
         repo.Publish();
         // One extra byte makes the snapshot longer than the length the timestamp lists for it.
         repo.Server.Files[SnapshotFile] += ' ';
     },
     TTrustFailure::WrongLength, "snapshot.json"},
    {"targets with another hash than listed",
     [](TTestRepository &repo, auto &, auto &) {
         repo.Publish();
         QByteArray &text = repo.Server.Files[TargetsFile];
         // Overwriting the last byte keeps the length, so the digest check, not the length check,
         // must refuse.
         text[text.size() - 1] = ' ';
     },
     TTrustFailure::WrongDigest, "targets.json"},
    {"timestamp longer than any timestamp",
     [](TTestRepository &repo, auto &, auto &) {
         repo.Publish();
         // The timestamp has no listed length, so it is refused against the fixed upper bound
         // TufTimestampMaxBytes; padding by that many bytes always exceeds it.
         repo.Server.Files[TimestampFile] += QByteArray(TufTimestampMaxBytes, ' ');
     },
     TTrustFailure::WrongLength, "timestamp.json"},
    {"new root signed by the new key only",
     [](TTestRepository &repo, auto &, auto &) {
         // Root 2 lists a new key and is signed only by it; the trusted root 1 knows no such key,
         // and the message names the versioned file 2.root.json.
         repo.Keys[QStringLiteral("root")] = {GenerateEd25519Key()};
         RotateRootTo(repo, repo.Keys[QStringLiteral("root")]);
     },
     TTrustFailure::UnknownKey, "2.root.json"},
    {"new root signed by the old key only",
     [](TTestRepository &repo, auto &, auto &) {
         // Root 2 is signed by the old key that root 1 trusts but not by its own new key, so it
         // also fails; a new root must be signed under both its predecessor's keys and its own.
         const auto old = repo.Keys[QStringLiteral("root")];
         repo.Keys[QStringLiteral("root")] = {GenerateEd25519Key()};
         RotateRootTo(repo, old);
     },
     TTrustFailure::UnknownKey, "2.root.json"},
    {"next root file holding another version",
     [](TTestRepository &repo, auto &, auto &) {
         // A root whose signed version is 3 is stored under the name of version 2, so its content
         // disagrees with the file name it was fetched by.
         repo.RootVersion = 3;
         repo.Server.Files[QStringLiteral("metadata/2.root.json")]
             = repo.PublishRoot(repo.Keys[QStringLiteral("root")]);
     },
     TTrustFailure::VersionMismatch, "2.root.json"},
    {"timestamp missing", [](TTestRepository &repo, auto &, auto &) { repo.Server.Files.erase(TimestampFile); },
     TTrustFailure::MetadataMissing, "timestamp.json"},
    {"snapshot missing",
     [](TTestRepository &repo, auto &, auto &) {
         repo.Publish();
         repo.Server.Files.erase(SnapshotFile);
     },
     TTrustFailure::MetadataMissing, "snapshot.json"},
    {"targets missing",
     [](TTestRepository &repo, auto &, auto &) {
         repo.Publish();
         repo.Server.Files.erase(TargetsFile);
     },
     TTrustFailure::MetadataMissing, "targets.json"},
    {"timestamp that is not metadata",
     [](TTestRepository &repo, auto &, auto &) { repo.Server.Files[TimestampFile] = "<html>moved</html>"; },
     TTrustFailure::Malformed, "timestamp.json"},
    {"stored timestamp damaged",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // Truncated JSON in the stored timestamp: damaged state is reported as StateDamaged,
         // separately from faults in what the server serves.
         WriteFile(state + QStringLiteral("/timestamp.json"), "{\"signed\":");
     },
     TTrustFailure::StateDamaged, "timestamp.json"},
    {"stored snapshot edited",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // The stored snapshot parses but its signature no longer matches, which also counts as
         // damaged state.
         WriteFile(state + QStringLiteral("/snapshot.json"),
                   WithChangedExpiry(ReadAll(state + QStringLiteral("/snapshot.json"))));
     },
     TTrustFailure::StateDamaged, "snapshot.json"},
    {"stored root damaged",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // An empty stored root is damage too, not a missing root to fall back from.
         WriteFile(state + QStringLiteral("/root.json"), QByteArray());
     },
     TTrustFailure::StateDamaged, "root.json"},
    // The configured root alone decides: roots in the folder that it never signed are refused,
    // even though each is signed by itself.
    {"stored root of other keys",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // A second test repository has its own root keys; its root replaces the stored one and
         // must be refused with the given message text.
         TTestRepository other;
         other.Publish();
         WriteFile(state + QStringLiteral("/root.json"), other.InitialRoot());
     },
     TTrustFailure::StateDamaged, "не выводится из настроенного корневого ключа"},
    {"stored next root of other keys",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // A version 2 root from another repository, placed in the state folder as the next link
         // of the chain, is refused because the trusted root 1 never signed it.
         TTestRepository other;
         ++other.RootVersion;
         other.PublishRoot(other.Keys[QStringLiteral("root")]);
         WriteFile(state + QStringLiteral("/2.root.json"),
                   other.Server.Files.at(QStringLiteral("metadata/2.root.json")));
     },
     TTrustFailure::StateDamaged, "2.root.json"},
    {"stored root beyond a gap",
     [](TTestRepository &repo, auto &, const QString &state) {
         repo.Publish();
         // A stored 3.root.json without a 2.root.json is refused: the stored chain must not skip
         // versions.
         WriteFile(state + QStringLiteral("/3.root.json"), repo.InitialRoot());
     },
     TTrustFailure::StateDamaged, "3.root.json"},
};

TEST_F(TrustedRepositoryTest, AttacksAndFaultsAreRefusedByName)
{
    // Each attack gets a fresh repository and state folder, so no attack sees another's changes.
    for (const TAttack &attack : Attacks) {
        SCOPED_TRACE(attack.Name);
        Repo = TTestRepository();
        State = NewTempDir(QStringLiteral("trust"));
        Repo.Publish();
        // Publication 1's files are copied before the second Publish overwrites them; rollback and
        // mismatch attacks serve them again.
        const std::map<QString, QByteArray> first = Repo.Server.Files;
        Client()->Refresh(Repo.Server);
        // Two trusted publications give the client versions 2 of timestamp, snapshot and targets,
        // so attacks can fall below what is trusted.
        Repo.Publish();
        Client()->Refresh(Repo.Server);

        attack.Apply(Repo, first, State);
        ExpectRefused(attack.Failure, QString::fromUtf8(attack.Named));
    }
}

TEST_F(TrustedRepositoryTest, RootRotationsDoneRightAreFollowed)
{
    Repo.Publish();
    Client()->Refresh(Repo.Server);

    // Two rotations while the client was away: 2 signed by the old and new keys, 3 likewise.
    for (int i = 0; i < 2; ++i) {
        // Each round publishes a root signed by the outgoing key and the incoming key: 2 is signed
        // by 1's key and 2's, 3 by 2's key and 3's.
        const auto old = Repo.Keys[QStringLiteral("root")];
        Repo.Keys[QStringLiteral("root")] = {GenerateEd25519Key()};
        auto signers = old;
        signers.push_back(Repo.Keys[QStringLiteral("root")][0]);
        ++Repo.RootVersion;
        Repo.PublishRoot(signers);
    }
    Repo.Publish();
    auto client = Client();
    // The client starts from configured root 1 and must walk 2 and then 3; the second Publish
    // makes targets version 2.
    client->Refresh(Repo.Server);
    EXPECT_EQ(client->RootVersion(), 3);
    EXPECT_EQ(client->TargetsVersion(), 2);

    // The chain is kept: the next run starts from version 3 even with version 1 configured.
    Repo.Server.Files.erase(QStringLiteral("metadata/2.root.json"));
    // With 2.root.json gone from the server, the new client can only reach version 3 from the root
    // chain stored in State.
    auto next = Client();
    next->Refresh(Repo.Server);
    EXPECT_EQ(next->RootVersion(), 3);
}

TEST_F(TrustedRepositoryTest, RootChainWithChangingKeysAndThresholds)
{
    Repo.Publish();
    Client()->Refresh(Repo.Server);
    const QString root = QStringLiteral("root");
    // Six extra keys, used in the rotations below to change both the key set and the threshold.
    const auto keys = [] {
        std::vector<TTufSigningKey> k;
        for (int i = 0; i < 6; ++i)
            k.push_back(GenerateEd25519Key());
        return k;
    }();
    // Sets the next root's keys, threshold and expiry in days, then publishes it signed by
    // signers.
    const auto rotate = [&](std::vector<TTufSigningKey> newKeys, int threshold, int expiresDays,
                            std::vector<TTufSigningKey> signers) {
        Repo.Keys[root] = std::move(newKeys);
        Repo.Thresholds[root] = threshold;
        Repo.ExpiresDays[root] = expiresDays;
        ++Repo.RootVersion;
        Repo.PublishRoot(signers);
    };
    const TTufSigningKey first = Repo.Keys[root][0];
    // 2: three keys, two of them needed, expired by now: only the last root must be current.
    rotate({keys[0], keys[1], keys[2]}, 2, -1, {first, keys[0], keys[1]});
    // 3: one key again, signed by two of 2's keys and by itself.
    rotate({keys[3]}, 1, 365, {keys[1], keys[2], keys[3]});
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_EQ(client->RootVersion(), 3);

    // 4 wants two of its keys but carries one: refused, 3 stays trusted.
    rotate({keys[4], keys[5]}, 2, 365, {keys[3], keys[4]});
    ExpectRefused(TTrustFailure::BelowThreshold, QStringLiteral("4.root.json"));
    // The stored root.json still parses as version 3, so the refused root 4 was never kept.
    EXPECT_EQ(ParseTufMetadata(ReadAll(State + QStringLiteral("/root.json")), root, QString()).Version, 3);
}

TEST_F(TrustedRepositoryTest, NewTimestampKeysUndoAFastForward)
{
    // A stolen timestamp key pushed the trusted timestamp to version 1000.
    Repo.TimestampVersion = 999;
    Repo.Publish();
    Client()->Refresh(Repo.Server);

    // The new root replaces the timestamp keys; the test requires the client to drop its trusted
    // timestamp then, so timestamp version 1 is accepted again.
    Repo.Keys[QStringLiteral("timestamp")] = {GenerateEd25519Key()};
    ++Repo.RootVersion;
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    Repo.TimestampVersion = 0;
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    // Targets version 2 shows the whole second publication was accepted despite the lower
    // timestamp version.
    EXPECT_EQ(client->TargetsVersion(), 2);
}

TEST_F(TrustedRepositoryTest, NewSnapshotKeysUndoAFastForward)
{
    Repo.SnapshotVersion = 999;
    Repo.Publish();
    Client()->Refresh(Repo.Server);

    // Same as the timestamp case: after new snapshot keys, the stored snapshot is replaced even
    // though it held version 1000.
    Repo.Keys[QStringLiteral("snapshot")] = {GenerateEd25519Key()};
    ++Repo.RootVersion;
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    Repo.SnapshotVersion = 0;
    Repo.Publish();
    Client()->Refresh(Repo.Server);
    // The stored snapshot now holds version 1 of the new keys.
    EXPECT_EQ(
        ParseTufMetadata(ReadAll(State + QStringLiteral("/snapshot.json")), QStringLiteral("snapshot"), {}).Version, 1);
}

// A new root that asks more signatures of the same keys: the stored snapshot is no reason to
// refuse nor to forget; the snapshot served must meet the new threshold.
TEST_F(TrustedRepositoryTest, ARaisedThresholdKeepsTheStoredFilesUntilMet)
{
    // The snapshot role gets a second key while its threshold stays as before; only the first key
    // signs.
    const QString snapshot = QStringLiteral("snapshot");
    Repo.Keys[snapshot].push_back(GenerateEd25519Key());
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]); // version 1 with both keys
    Repo.Signers[snapshot] = {Repo.Keys[snapshot][0]};
    Repo.Publish();
    Client()->Refresh(Repo.Server);
    const QByteArray stored = ReadAll(State + QStringLiteral("/snapshot.json"));

    Repo.Thresholds[snapshot] = 2;
    ++Repo.RootVersion;
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    // Root 2 asks two snapshot signatures, while the served snapshot still carries one.
    ExpectRefused(TTrustFailure::BelowThreshold, QStringLiteral("snapshot.json"));
    // The refusal must leave the stored snapshot byte for byte as it was.
    EXPECT_EQ(ReadAll(State + QStringLiteral("/snapshot.json")), stored);

    // Dropping the signer override lets Publish sign with its default signers, which the test
    // expects to meet the threshold of two.
    Repo.Signers.erase(snapshot);
    Repo.Publish();
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_EQ(client->TargetsVersion(), 2);
}

TEST_F(TrustedRepositoryTest, TheSameTimestampAgainKeepsTheTrustedOne)
{
    Repo.Publish();
    Client()->Refresh(Repo.Server);
    const QByteArray trusted = ReadAll(State + QStringLiteral("/timestamp.json"));

    // Re-signed with the same version and a later expiry: not news, the trusted file stays.
    nlohmann::json file = nlohmann::json::parse(Repo.Server.Files[TimestampFile].toStdString());
    // Same version, later expiry, signed again with the timestamp keys, so only the expiry differs
    // from the trusted file.
    file["signed"]["expires"] = TufExpiresText(TestNow().addDays(30)).toStdString();
    Repo.Server.Files[TimestampFile] = Repo.Sign(QStringLiteral("timestamp"), file["signed"]);
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_EQ(ReadAll(State + QStringLiteral("/timestamp.json")), trusted);

    // ... and so does its expiry.
    Now = TestNow().addDays(2);
    ExpectRefused(TTrustFailure::Expired, QStringLiteral("timestamp.json"));
}

TEST_F(TrustedRepositoryTest, ConsistentSnapshotsAreFetchedByVersion)
{
    // A consistent-snapshot repository from scratch: the server files are cleared and root version
    // 1 is published again under the new setting.
    Repo = TTestRepository();
    Repo.Consistent = true;
    Repo.RootVersion = 1;
    Repo.Server.Files.clear();
    Repo.PublishRoot(Repo.Keys[QStringLiteral("root")]);
    const QByteArray package = Pattern(100);
    Repo.Targets.push_back(DescribeTufTarget(QStringLiteral("firmware/update.zip"), package));
    Repo.Publish();
    Repo.Publish();
    // Only the versioned files remain for snapshot and targets, so the refresh succeeds only if
    // the client fetches them by version number.
    Repo.Server.Files.erase(SnapshotFile);
    Repo.Server.Files.erase(TargetsFile);
    auto client = Client();
    client->Refresh(Repo.Server);
    EXPECT_EQ(client->TargetsVersion(), 2);
    // Server.Asked records each requested path; snapshot version 2 must have been asked for by its
    // versioned name.
    EXPECT_NE(std::find(Repo.Server.Asked.begin(), Repo.Server.Asked.end(), QStringLiteral("metadata/2.snapshot.json")),
              Repo.Server.Asked.end());
    // A target's fetch path puts its SHA-256 hex before the file name in the same folder; a target
    // at the top level gets no folder prefix.
    EXPECT_EQ(client->TargetFetchPath(QStringLiteral("firmware/update.zip")),
              QStringLiteral("firmware/") + Sha256Hex(package) + QStringLiteral(".update.zip"));
    EXPECT_EQ(client->TargetFetchPath(QStringLiteral("firmwareinfo.txt")),
              Sha256Hex("catalogue") + QStringLiteral(".firmwareinfo.txt"));
}

TEST_F(TrustedRepositoryTest, OfflineTrustsWhatWasStoredWhileTargetsHoldGood)
{
    // Offline loading with an empty state folder has nothing to trust and throws MetadataMissing.
    ExpectTrustFailure([this] { Client()->LoadTrusted(); }, TTrustFailure::MetadataMissing, QString());

    Repo.Publish();
    Client()->Refresh(Repo.Server);
    // Days later the timestamp is stale, which offline does not matter; the targets are not.
    Now = TestNow().addDays(30);
    auto offline = Client();
    offline->LoadTrusted();
    EXPECT_EQ(offline->TargetsVersion(), 1);
    EXPECT_TRUE(offline->Target(QStringLiteral("firmwareinfo.txt")));

    // At 91 days the stored targets are past their 90-day expiry, so offline loading is refused.
    Now = TestNow().addDays(91);
    ExpectTrustFailure([this] { Client()->LoadTrusted(); }, TTrustFailure::Expired, QStringLiteral("targets.json"));

    Now = TestNow();
    // The message must name the damaged file in the platform's native path form.
    WriteFile(State + QStringLiteral("/targets.json"), "garbage");
    ExpectTrustFailure([this] { Client()->LoadTrusted(); }, TTrustFailure::StateDamaged,
                       QDir::toNativeSeparators(State + QStringLiteral("/targets.json")));
}

TEST(TrustStateFolder, OneFolderPerRepositoryBase)
{
    // The folder is the base followed by trust/ and a 16-character name derived from the
    // repository URL: the same URL always gives the same folder, and a different URL a different
    // one.
    const QString a = TrustStateFolder(QStringLiteral("/data"), QStringLiteral("http://a.example/fw"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("/data/trust/")));
    EXPECT_EQ(a.size(), QStringLiteral("/data/trust/").size() + 16);
    EXPECT_EQ(a, TrustStateFolder(QStringLiteral("/data"), QStringLiteral("http://a.example/fw")));
    EXPECT_NE(a, TrustStateFolder(QStringLiteral("/data"), QStringLiteral("http://b.example/fw")));
}

} // namespace
