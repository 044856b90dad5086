#pragma once

// The signing side of TUF metadata, for tessaro-pack's repository commands and the tests: keys
// made and kept in key files, signatures, and the four top-level roles' "signed" objects. Its
// library (tessaro_trustsigning) is linked by the maker's tool alone, never by the programs.

#include "trust/tufkeys.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessaro {

// The version written into "spec_version".
inline const QString TufSpecVersion = QStringLiteral("1.0.31");
// A key pair. Private is what the key file keeps: 64 hex digits (the 32-byte seed) for ed25519,
// PEM (PKCS #8) for the others.
struct TTufSigningKey
{
    nlohmann::json Public;
    QByteArray Private;

    QString KeyId() const { return TufKeyId(Public); }
    // The signature of data in lower-case hex.
    QByteArray Sign(QByteArrayView data) const;
};

TTufSigningKey GenerateEd25519Key();
TTufSigningKey GenerateEcdsaP256Key();
TTufSigningKey GenerateRsaPssKey(int bits = 2048);

// A key file: {"keytype", "scheme", "keyval": {"public", "private"}}, written with permissions
// 0600 (the owner alone). Reading raises EInOutError when the file cannot be read and
// ETrustError Malformed when it is not a key file.
void WriteTufKeyFile(const QString &path, const TTufSigningKey &key);
TTufSigningKey ReadTufKeyFile(const QString &path);

// A metadata file: {"signatures": [{"keyid", "sig"}...], "signed": signedPart}, each key signing
// the canonical JSON of signedPart. The text is compact JSON; the signatures do not depend on its form.
QByteArray SignTufMetadata(const nlohmann::json &signedPart, const std::vector<TTufSigningKey> &keys);

// "expires" text: ISO 8601 UTC to the second, "2030-01-31T00:00:00Z".
QString TufExpiresText(const QDateTime &when);

// A role's keys and threshold in a root.
struct TTufRoleKeys
{
    std::vector<nlohmann::json> Keys; // public keys
    int Threshold = 1;
};

// The "signed" objects of the four top-level roles.
nlohmann::json MakeTufRoot(int version, const QDateTime &expires, bool consistentSnapshot,
                           const std::map<QString, TTufRoleKeys> &roles);
// A "meta" entry: the version, and the length and hashes of content when it is not null.
nlohmann::json MakeTufMetaEntry(int version, const QByteArray *content = nullptr);
nlohmann::json MakeTufTimestamp(int version, const QDateTime &expires, const nlohmann::json &snapshotEntry);
nlohmann::json MakeTufSnapshot(int version, const QDateTime &expires, const nlohmann::json &targetsEntry);
nlohmann::json MakeTufTargets(int version, const QDateTime &expires, const std::vector<TTufTarget> &targets);
// The target entry (length and sha256) of content, or of the file at file.
TTufTarget DescribeTufTarget(const QString &path, QByteArrayView content);
TTufTarget DescribeTufTargetFile(const QString &path, const QString &file);

} // namespace tessaro
