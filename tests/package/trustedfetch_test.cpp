#include "package/trustedfetch.h"
#include "support/testenv.h"
#include "trust/tufsigning.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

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
    TTrustedSource source(SomeRoot(), catalogue, test::NewTempDir(QStringLiteral("data")),
                          [] { return QDateTime::currentDateTimeUtc(); });
    try {
        return source.TargetOf(address);
    } catch (const ETrustError &e) {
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
        SCOPED_TRACE((c.Catalogue + QStringLiteral(" | ") + c.Address).toStdString());
        EXPECT_EQ(TargetOf(c.Catalogue, c.Address), c.Target);
    }
}
