#pragma once

// Verifying a repository signed in The Update Framework's (TUF 1.0) format: the maker's root of
// trust, the root chain, then timestamp, snapshot and targets with their signatures, thresholds,
// versions, expiry and the lengths and hashes each parent role lists. What a verified targets
// metadata lists is what the program may accept; anything else is refused.

#include "trust/tuftypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {

// One repository's trusted state: the trusted root and the last verified timestamp, snapshot and
// targets, kept as files in stateFolder ("root.json", "timestamp.json", "snapshot.json",
// "targets.json"), each written atomically once verified.
class TTrustedRepository
{
public:
    // initialRootJson: the maker's root.json the program is configured with. It is used when the
    // state folder holds no root yet, or an older one. now gives the current time (UTC or local,
    // any QDateTime); each refresh reads it once at its start.
    TTrustedRepository(QByteArray initialRootJson, QString stateFolder, std::function<QDateTime()> now);
    ~TTrustedRepository();
    TTrustedRepository(const TTrustedRepository &) = delete;
    TTrustedRepository &operator=(const TTrustedRepository &) = delete;

    // TUF's client workflow against the repository: the root chain, timestamp, snapshot and
    // targets, every file verified before it is trusted and stored. Raises ETrustError on any
    // refusal (what was verified before the refusal stays stored, so a rollback is still caught);
    // whatever the fetcher raises passes through.
    void Refresh(ITufFetcher &fetcher);

    // Offline: trusts what the state folder holds, checked again against the stored root (its
    // signatures, the versions each role lists, expiry). Raises ETrustError (MetadataMissing
    // when nothing was stored yet, Expired, StateDamaged, ...).
    void LoadTrusted();

    // After Refresh or LoadTrusted succeeded: the entry for targetPath of the targets role that
    // speaks for it, found through the delegations (TufFindTarget). FindTarget downloads the
    // delegated roles it needs that are not stored yet; Target uses the stored ones only. Both
    // raise ETrustError when a delegated role on the way does not verify.
    std::optional<TTufTarget> Target(const QString &targetPath) const;
    std::optional<TTufTarget> FindTarget(ITufFetcher &fetcher, const QString &targetPath);
    // Raises ETrustError NotListed, WrongLength or WrongDigest (also when no sha256 is listed)
    // unless the file of this length and SHA-256 (hex, any case) is what targets lists.
    void CheckTarget(const QString &targetPath, qint64 length, const QByteArray &sha256Hex) const;

    // Whether each root version the chain follows is kept beside "root.json" as "N.root.json" (the
    // default): then the configured root stays the root of trust whatever the folder holds. A
    // folder whose "root.json" is itself the configured root (a plain TUF client's) keeps only that.
    void KeepRootVersions(bool keep);

    int RootVersion() const;
    int TargetsVersion() const;
    QDateTime TargetsExpires() const; // UTC
    // Where a target is downloaded from, relative to the base and not yet quoted for a URL: the
    // hash-prefixed name ("firmware/<sha256>.update.zip") when the root sets consistent_snapshot,
    // else the path itself.
    QString TargetFetchPath(const QString &targetPath) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// The state folder of the repository whose base (the address firmwareinfo.txt lies in, without
// the file name) is baseUrl: dataFolder + "/trust/" + the first 16 hex digits of its SHA-256.
QString TrustStateFolder(const QString &dataFolder, const QString &baseUrl);

} // namespace tessaro
