#pragma once

// The maker's signatures over what the program downloads. With the maker's root.json configured
// ("Trust/RootFile"), the catalogue and the chosen package are taken only once their length and
// SHA-256 are what the repository's verified targets metadata lists; without it the run goes on
// unverified and says so.

#include "inetutils.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tessaro {

class ITufFetcher;
class TProgramSettings;
class TTrustedRepository;
struct TTufTarget;

// The path of the maker's initial root.json; empty: the maker's key is not configured.
inline const QString TrustRootFileKey = QStringLiteral("Trust/RootFile");

// How a run's package was vouched for, as the history and the JSON output name it.
inline const QString AuthenticityVerified = QStringLiteral("verified");
inline const QString AuthenticityUnverified = QStringLiteral("unverified");
// Verified against the metadata an earlier run stored: the server could not be reached.
inline const QString AuthenticityVerifiedOffline = QStringLiteral("verified-offline");

// The one line a run without the maker's key shows.
QString UnverifiedPackageText();
// The one line a verified package shows.
QString VerifiedPackageText(int targetsVersion);
// The offline line when the kept copy was checked against stored signed metadata.
QString VerifiedOfflineCopyText(const QDateTime &stored, const QDateTime &metadataExpires);

// Checks content taken from the network or the cache before it is kept or used: raises when
// content of this length and SHA-256 (lower-case hex) must not be used.
using TContentCheck = std::function<void(qint64 length, const QString &sha256)>;

// The signed repository of one catalogue: its base is the catalogue's folder (an address or a
// folder on this machine), its metadata under <base>/metadata/, its trusted state in the user's
// data folder.
class TTrustedSource
{
public:
    // rootJson: the maker's root.json; catalogue: the catalogue's address or local path.
    TTrustedSource(QByteArray rootJson, QString catalogue, QString dataFolder, std::function<QDateTime()> now);
    ~TTrustedSource();
    TTrustedSource(const TTrustedSource &) = delete;
    TTrustedSource &operator=(const TTrustedSource &) = delete;

    // The source of the configured root, or nullptr when none is configured. rootFile, when
    // given, is the run's own root.json in place of the setting. Raises ETrustError when the
    // file cannot be read.
    static std::unique_ptr<TTrustedSource> FromSettings(const TProgramSettings &settings, const QString &catalogue,
                                                        std::function<QDateTime()> now,
                                                        const std::optional<QString> &rootFile = std::nullopt);

    // Verifies the repository's current metadata (the server's, or the metadata/ folder beside a
    // local catalogue). A server that cannot be reached at all leaves the metadata an earlier
    // run verified and stored, used only while it has not expired (Offline() then says so, and
    // the run takes nothing more from the network). Raises ETrustError for every refusal, and
    // for an answer that broke off.
    void Refresh(const TDownloadLimits &limits);
    bool Offline() const { return FOffline; }
    int TargetsVersion() const;
    QDateTime TargetsExpires() const;

    // The target path an address stands for: relative to the base. Raises ETrustError NotListed
    // for an address outside the base, which no signature covers.
    QString TargetOf(const QString &address) const;
    // The length targets lists for target; raises ETrustError NotListed. Delegated targets roles
    // the lookup needs are downloaded and verified on the way (after an offline Refresh only
    // the stored ones count).
    qint64 ListedLength(const QString &target) const;
    // Where target is downloaded from: its address below the base, hash-prefixed when the
    // repository publishes consistent snapshots.
    QString FetchAddressOf(const QString &target) const;
    // Raises ETrustError unless targets lists target with this length and SHA-256.
    void Check(const QString &target, qint64 length, const QString &sha256) const;
    TContentCheck CheckOf(const QString &target) const;
    // A package on disk, checked against the metadata an earlier run verified and stored (no
    // server is asked): the target whose length and SHA-256 it has, found through the delegations
    // as a download finds it (the delegated roles an earlier run stored). Raises ETrustError saying
    // to use the catalogue when none is listed, or nothing usable is stored.
    QString AcceptPackageFile(const QString &file, qint64 length, const QString &sha256);

private:
    QString FCatalogue;
    QString FBase; // ends with '/'
    bool FLocal = false;
    QString FStateFolder;
    QString FDataFolder; // the state folder's parents up to this one must be the user's alone
    bool FOffline = false;
    std::unique_ptr<TTrustedRepository> FRepository;
    std::unique_ptr<ITufFetcher> FFetcher; // after an online Refresh: for the delegated roles

    std::optional<TTufTarget> Listed(const QString &target) const;
    // The paths any targets file in the state folder lists with this length and SHA-256, unverified.
    QStringList StoredCandidates(qint64 length, const QString &sha256) const;
};

} // namespace tessaro
