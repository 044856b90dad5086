#pragma once

// The four top-level roles' metadata as read from a file, checked for TUF's format only; what a
// role's signatures and versions mean is the trusted repository's business.

#include "trust/tufrepository.h"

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
    bool DelegatesRoles = false;
};

// Reads a metadata file of the given role type. Raises ETrustError Malformed naming fileName when
// the text is not such a file.
TTufMetadata ParseTufMetadata(QByteArrayView text, const QString &type, const QString &fileName);

// Raises ETrustError (BadSignature, UnknownKey, BelowThreshold) unless metadata carries good
// signatures of at least role's threshold of distinct keys that root gives role.
void VerifyTufRole(const TTufMetadata &root, const QString &role, const TTufMetadata &metadata,
                   const QString &fileName);

// Raises WrongLength or WrongDigest naming fileName unless content has the length and every hash
// entry lists (Unsupported when it lists hashes, none of them known).
void CheckTufContent(QByteArrayView content, const std::optional<qint64> &length,
                     const std::map<std::string, std::string> &hashes, const QString &fileName);

} // namespace tessaro
