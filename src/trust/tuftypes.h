#pragma once

// What every part of the repository's verification shares: why something was refused, how the
// repository is read, the download bounds and a listed target.

#include "util/errors.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {

// Why verification refused something.
enum class TTrustFailure {
    BadSignature, // a signature by one of the role's keys does not verify
    BelowThreshold, // fewer good signatures than the role's threshold
    UnknownKey, // signed only by keys the role does not trust
    Expired, // the metadata's "expires" has passed
    RolledBack, // a version older than one already trusted
    VersionMismatch, // a version other than the one the parent role lists
    NotListed, // a target the targets metadata does not list
    WrongLength, // longer or shorter than listed
    WrongDigest, // hash differs from the listed one
    MetadataMissing, // the repository does not serve a metadata file it must
    Malformed, // not metadata in TUF's format
    StateDamaged, // a stored trusted file cannot be read back
    Unsupported, // a feature this client does not handle (a hash or key type, a format version)
};

// A refusal. The message is Russian, shown to the user as is, and names what failed, the role
// and the file.
class ETrustError : public Exception
{
public:
    ETrustError(TTrustFailure failure, QString message)
        : Exception(std::move(message))
        , FFailure(failure)
    { }
    TTrustFailure Failure() const noexcept { return FFailure; }

private:
    TTrustFailure FFailure;
};

// How the verifier reads the repository. path is relative to the repository's base (the folder
// of firmwareinfo.txt): "metadata/timestamp.json", "metadata/3.root.json", "firmwareinfo.txt".
// Returns std::nullopt when the file does not exist there (HTTP 404, no such local file); raises
// (any Exception) on every other failure. A body longer than maxLength may either raise or come
// back cut after more than maxLength bytes (maxLength + 1 is enough): the verifier refuses the
// latter as WrongLength naming the file.
class ITufFetcher
{
public:
    virtual ~ITufFetcher() = default;
    virtual std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) = 0;
};

// Bounds for downloads whose length no trusted metadata gives.
inline constexpr qint64 TufRootMaxBytes = 512 * 1024;
inline constexpr qint64 TufTimestampMaxBytes = 16 * 1024;
inline constexpr qint64 TufSnapshotMaxBytes = 2 * 1024 * 1024;
inline constexpr qint64 TufTargetsMaxBytes = 16 * 1024 * 1024;
// Root versions followed in one refresh, as other TUF clients bound it; the versions beyond wait
// for the next refresh.
inline constexpr int TufMaxRootRotations = 256;

// One file the targets metadata lists.
struct TTufTarget
{
    QString Path; // relative to the repository's base, "firmware/update.zip"
    qint64 Length = 0;
    QString Sha256; // lower-case hex; empty when the metadata lists no sha256
    std::map<QString, QString> Hashes; // every listed hash: algorithm -> lower-case hex
    nlohmann::json Custom; // the entry's "custom" member, null when absent
};

} // namespace tessaro
