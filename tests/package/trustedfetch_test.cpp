/*
 * Tests how TTrustedSource decides which repository target a file stands for. TargetOf builds a
 * source from a freshly signed root and turns a NotListed refusal into an empty string, so the
 * first test can check many catalogue and address pairs from one table. The second test publishes
 * a repository with one delegated role next to a catalogue file. An online source refreshes into a
 * data folder, and fresh sources then reuse that folder to see which package contents
 * AcceptPackageFile admits.
 */
#include "package/trustedfetch.h"
#include "support/testenv.h"
#include "support/testfiles.h"
#include "trust/testrepository.h"
#include "trust/tufsigning.h"
#include "util/sha256.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// Signs a version-1 root that expires a day from now, in which every top-level role trusts the
// same single new Ed25519 key with threshold 1.
QByteArray SomeRoot()
{
    const TTufSigningKey key = GenerateEd25519Key();
    std::map<QString, TTufRoleKeys> roles;
    for (const QString &role : TufTopLevelRoles)
        roles[role] = {{key.Public}, 1};
    return SignTufMetadata(MakeTufRoot(1, QDateTime::currentDateTimeUtc().addDays(1), false, roles), {key});
}

// The target path of address in the repository of catalogue; empty when it is refused.
QString TargetOf(const QString &catalogue, const QString &address)
{
    // The clock is real time because SomeRoot sets its expiry from the real clock; a new data
    // folder per call keeps the cases apart.
    TTrustedSource source(SomeRoot(), catalogue, test::NewTempDir(QStringLiteral("data")),
                          [] { return QDateTime::currentDateTimeUtc(); });
    try {
        return source.TargetOf(address);
    } catch (const ETrustError &e) {
        // Any refusal must be NotListed and must quote the address, so an empty result stands only
        // for that kind of refusal.
        EXPECT_EQ(e.Failure(), TTrustFailure::NotListed);
        EXPECT_TRUE(e.Message().contains(address)) << e.Message().toStdString();
        return {};
    }
}

} // namespace

// Only what lies below the catalogue's folder is covered by the signatures; everything that could
// make another file look like one below it is refused.
TEST(TrustedSource, ATargetIsTheAddressBelowTheCataloguesFolder)
{
    const QString server = QStringLiteral("http://updates.example:8080/firmware/firmwareinfo.txt");
    const QString stick = QStringLiteral("/media/stick/firmwareinfo.txt");
    struct Case
    {
        QString Catalogue;
        QString Address;
        QString Target; // empty: refused
    };
    const Case cases[] = {
        {server, QStringLiteral("http://updates.example:8080/firmware/firmwareinfo.txt"),
         QStringLiteral("firmwareinfo.txt")},
        {server, QStringLiteral("http://updates.example:8080/firmware/pkg.zip"), QStringLiteral("pkg.zip")},
        {server, QStringLiteral("http://UPDATES.example:8080/firmware/sub/a%20b.zip"), QStringLiteral("sub/a b.zip")},
        {server, QStringLiteral("http://updates.example:8081/firmware/pkg.zip"), {}},
        {server, QStringLiteral("https://updates.example:8080/firmware/pkg.zip"), {}},
        {server, QStringLiteral("http://mirror.example:8080/firmware/pkg.zip"), {}},
        {server, QStringLiteral("http://updates.example:8080/firmware2/pkg.zip"), {}},
        {server, QStringLiteral("http://updates.example:8080/firmware/../pkg.zip"), {}},
        {server, QStringLiteral("http://updates.example:8080/firmware/pkg.zip?v=2"), {}},
        {server, QStringLiteral("http://user:pw@updates.example:8080/firmware/pkg.zip"), {}},
        {server, QStringLiteral("http://updates.example:8080/firmware/"), {}},
        {server, QStringLiteral("/media/stick/firmware/pkg.zip"), {}},
        {stick, QStringLiteral("/media/stick/firmware/pkg.zip"), QStringLiteral("firmware/pkg.zip")},
        {stick, QStringLiteral("file:///media/stick/pkg.zip"), QStringLiteral("pkg.zip")},
        {stick, QStringLiteral("/media/stick/../pkg.zip"), {}},
        {stick, QStringLiteral("/media/stick2/pkg.zip"), {}},
        {stick, QStringLiteral("http://updates.example:8080/firmware/pkg.zip"), {}},
    };
    for (const Case &c : cases) {
        // Labels any failure with its catalogue and address, since every case shares one EXPECT.
        SCOPED_TRACE((c.Catalogue + QStringLiteral(" | ") + c.Address).toStdString());
        EXPECT_EQ(TargetOf(c.Catalogue, c.Address), c.Target);
    }
}

// A package file given on the command line is looked up as a download would be: through the
// delegations, from the delegated roles an earlier run verified and stored. A role's own list counts
// only for the paths it was delegated.
TEST(TrustedSource, APackageFileIsFoundThroughTheDelegations)
{
    const QByteArray package = "delegated package", stray = "stray package", unlisted = "not listed";
    test::TTestRepository repo;
    const TTufSigningKey key = GenerateEd25519Key();
    repo.Delegations = {{"keys", {{key.KeyId().toStdString(), key.Public}}},
                        {"roles",
                         {{{"name", "fw"},
                           {"keyids", {key.KeyId().toStdString()}},
                           {"threshold", 1},
                           {"terminating", false},
                           {"paths", {"firmware/*"}}}}}};
    // fw also signs other/stray.zip, which lies outside its delegated paths, so stray content must
    // still be refused.
    repo.Delegated[QStringLiteral("fw")]
        = {MakeTufTargets(1, test::TestNow().addDays(30),
                          {DescribeTufTarget(QStringLiteral("firmware/pkg.zip"), package),
                           DescribeTufTarget(QStringLiteral("other/stray.zip"), stray)}),
           {key}};
    repo.Publish();
    const QString www = test::NewTempDir(QStringLiteral("www"));
    // The published metadata files are written into the same folder as the catalogue file.
    for (const auto &[path, text] : repo.Server.Files)
        test::WriteFile(www + u'/' + path, text);
    test::WriteFile(www + QStringLiteral("/firmwareinfo.txt"), "catalogue");
    const QString catalogue = www + QStringLiteral("/firmwareinfo.txt");
    const QString data = test::NewTempDir(QStringLiteral("data"));
    const auto now = [] {
        return test::TestNow();
    };
    {
        // The run that downloaded the package from the catalogue.
        TTrustedSource online(repo.InitialRoot(), catalogue, data, now);
        // The refresh must reach the delegated role's list, as ListedLength shows, before the
        // offline runs depend on what it stored in data.
        online.Refresh({});
        ASSERT_EQ(online.ListedLength(QStringLiteral("firmware/pkg.zip")), package.size());
    }

    const struct
    {
        const char *Name;
        QByteArray Content;
        QString Target; // empty: refused
    } cases[] = {
        {"listed by the role delegated its path", package, QStringLiteral("firmware/pkg.zip")},
        {"listed by a role not delegated its path", stray, {}},
        {"listed nowhere", unlisted, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case opens a new source on the same data folder, starting from the initial root and
        // with no Refresh, so only the stored metadata can list the file.
        TTrustedSource offline(repo.InitialRoot(), catalogue, data, now);
        try {
            // Only the bare name pkg.zip, a length and a SHA-256 are given, so a result of
            // firmware/pkg.zip means the file was matched by its content.
            EXPECT_EQ(offline.AcceptPackageFile(QStringLiteral("pkg.zip"), c.Content.size(), Sha256Hex(c.Content)),
                      c.Target);
        } catch (const ETrustError &e) {
            // A throw is allowed only where refusal is expected, and only as NotListed.
            EXPECT_TRUE(c.Target.isEmpty()) << e.Message().toStdString();
            EXPECT_EQ(e.Failure(), TTrustFailure::NotListed) << e.Message().toStdString();
        }
    }
}
