#pragma once

// TUF metadata as read from a file (the four top-level roles and delegated targets roles), checked
// for TUF's format only; what a role's signatures and versions mean is the trusted repository's
// business.

#include "trust/tuftypes.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

struct TTufRoleEntry
{
    std::vector<std::string> KeyIds;
    int Threshold = 1;
    bool operator==(const TTufRoleEntry &) const = default;
};

// A targets role that a targets metadata hands part of its paths to.
struct TTufDelegatedRole
{
    std::string Name;
    TTufRoleEntry Entry; // its keys (ids into TTufDelegations::Keys) and threshold
    bool Terminating = false;
    // Exactly one of the two is given; a target neither names is not delegated to the role.
    std::optional<std::vector<std::string>> Paths; // patterns: '*' and '?' within one path segment
    std::optional<std::vector<std::string>> PathHashPrefixes; // hex prefixes of the path's SHA-256
};

// Hash-bin delegation: 2^BitLength roles "NamePrefix-<bin in hex>", all under one set of keys,
// each target in exactly one bin.
struct TTufSuccinctRoles
{
    TTufRoleEntry Entry;
    int BitLength = 1;
    std::string NamePrefix;
};

struct TTufDelegations
{
    std::map<std::string, nlohmann::json> Keys;
    std::vector<TTufDelegatedRole> Roles; // in the order the metadata lists them
    std::optional<TTufSuccinctRoles> Succinct;
};

// An entry of timestamp's or snapshot's "meta".
struct TTufMetaEntry
{
    int Version = 0;
    std::optional<qint64> Length;
    std::map<std::string, std::string> Hashes; // algorithm -> lower-case hex
};

struct TTufMetadata
{
    QString Type; // "root", "timestamp", "snapshot", "targets"
    int Version = 0;
    QDateTime Expires; // UTC
    std::string Canonical; // the canonical JSON of "signed": what the signatures sign
    std::vector<std::pair<std::string, std::string>> Signatures; // key id, signature hex
    // root
    bool ConsistentSnapshot = false;
    std::map<std::string, nlohmann::json> Keys;
    std::map<std::string, TTufRoleEntry> Roles;
    // timestamp and snapshot
    std::map<std::string, TTufMetaEntry> Meta;
    // targets
    std::map<QString, TTufTarget> Targets;
    std::optional<TTufDelegations> Delegations;
};

// Reads a metadata file of the given role type ("targets" for a delegated role too). Raises ETrustError Malformed
// naming fileName when the text is not such a file.
TTufMetadata ParseTufMetadata(QByteArrayView text, const QString &type, const QString &fileName);

// Raises ETrustError (BadSignature, UnknownKey, BelowThreshold) unless metadata carries good
// signatures of at least role's threshold of distinct keys that root gives role.
void VerifyTufRole(const TTufMetadata &root, const QString &role, const TTufMetadata &metadata,
                   const QString &fileName);
// The same against any set of keys and a role entry naming some of them: a delegator's
// delegations for a delegated role.
void VerifyTufSignatures(const std::map<std::string, nlohmann::json> &keys, const TTufRoleEntry &entry,
                         const QString &role, const TTufMetadata &metadata, const QString &fileName);

// Raises WrongLength or WrongDigest naming fileName unless content has the length and every hash
// entry lists (Unsupported when it lists hashes, none of them known).
void CheckTufContent(QByteArrayView content, const std::optional<qint64> &length,
                     const std::map<std::string, std::string> &hashes, const QString &fileName);

} // namespace tessaro
