/*
 * Reads TUF metadata files into TTufMetadata and checks them: their signatures against a role's
 * keys and threshold, and downloaded content against the lengths and hashes they sign.
 * ParseTufMetadata checks the JSON envelope and the fields common to all roles, and keeps the
 * canonical bytes of "signed" that every signature covers. It then hands the body to ReadRoot,
 * ReadMeta or ReadTargets by the expected type, and ReadTargets passes delegations to
 * ReadDelegations. A TReader carries the file name, so each error for a missing or mistyped field
 * names the file and the dotted place in it. VerifyTufSignatures works on ParseTufMetadata's
 * result.
 */
#include "trust/tufmetadata.h"

#include "trust/tufdigest.h"
#include "trust/tufkeys.h"
#include "util/jsonread.h"

#include <QRegularExpression>
#include <limits>
#include <set>

namespace tessaro {

namespace {

using nlohmann::json;

// The largest metadata file read at all; each download has its own, smaller bound.
constexpr qint64 MetadataMaxBytes = TufTargetsMaxBytes;

// Each accessor raises ETrustError Malformed through Fail instead of returning a bad value. where
// is the dotted place the message names, such as "meta.snapshot.json".
class TReader
{
public:
    explicit TReader(QString fileName)
        : FFileName(std::move(fileName))
    { }

    // Marked noreturn so that a caller such as Integer can end with Fail and no return value.
    [[noreturn]] void Fail(const QString &what) const
    {
        throw ETrustError(TTrustFailure::Malformed,
                          QStringLiteral("Метаданные %1 повреждены: %2.").arg(FFileName, what));
    }

    const json &Member(const json &object, const char *name, const QString &where) const
    {
        // find on a value that is not an object finds nothing, so a mistyped container is reported
        // as a missing member.
        const auto it = object.find(name);
        if (it == object.end())
            Fail(QStringLiteral("нет %1 в %2").arg(QLatin1StringView(name), where));
        return *it;
    }

    const json &Object(const json &object, const char *name, const QString &where) const
    {
        const json &value = Member(object, name, where);
        if (!value.is_object())
            Fail(QStringLiteral("%1 в %2 не объект").arg(QLatin1StringView(name), where));
        return value;
    }

    std::string String(const json &object, const char *name, const QString &where) const
    {
        const json &value = Member(object, name, where);
        if (!value.is_string())
            Fail(QStringLiteral("%1 в %2 не строка").arg(QLatin1StringView(name), where));
        return value.get<std::string>();
    }

    qint64 Integer(const json &value, const QString &what, qint64 least, qint64 most) const
    {
        // The JSON parser reads non-negative numbers as unsigned, so that case is compared with
        // most before the cast to qint64, and a value past its range cannot wrap into it. Floats,
        // strings and booleans fall through to Fail.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(most)
            && qint64(value.get<std::uint64_t>()) >= least)
            return qint64(value.get<std::uint64_t>());
        if (value.is_number_integer() && value.get<std::int64_t>() >= least && value.get<std::int64_t>() <= most)
            return value.get<std::int64_t>();
        Fail(QStringLiteral("%1 не целое число от %2 до %3").arg(what).arg(least).arg(most));
    }

    std::map<std::string, std::string> Hashes(const json &value, const QString &where) const
    {
        // An empty hashes object is refused, so a listed entry always names at least one hash.
        if (!value.is_object() || value.empty())
            Fail(QStringLiteral("hashes в %1 не объект с хешами").arg(where));
        std::map<std::string, std::string> hashes;
        for (const auto &[algorithm, hex] : value.items()) {
            if (!hex.is_string() || hex.get<std::string>().empty())
                Fail(QStringLiteral("хеш %1 в %2 не строка").arg(QString::fromStdString(algorithm), where));
            // Digests are lower-cased, the form TufDigestHex yields, so CheckTufContent does not
            // depend on the case the file uses. Algorithm names keep their case.
            hashes[algorithm] = QString::fromStdString(hex.get<std::string>()).toLower().toStdString();
        }
        return hashes;
    }

    TTufMetaEntry MetaEntry(const json &value, const QString &where) const
    {
        if (!value.is_object())
            Fail(QStringLiteral("%1 не объект").arg(where));
        TTufMetaEntry entry;
        // version must be at least 1. length and hashes are optional and stay unset when absent.
        entry.Version = int(Integer(Member(value, "version", where), where + QStringLiteral(".version"), 1,
                                    std::numeric_limits<int>::max()));
        if (const auto length = value.find("length"); length != value.end())
            entry.Length = Integer(*length, where + QStringLiteral(".length"), 0, std::numeric_limits<qint64>::max());
        if (const auto hashes = value.find("hashes"); hashes != value.end())
            entry.Hashes = Hashes(*hashes, where);
        return entry;
    }

private:
    QString FFileName;
};

QDateTime ParseExpires(const TReader &reader, const std::string &text)
{
    // The form is checked first, then Qt parses the date and time. A day such as the 30th of
    // February fits the form but gives an invalid date, so it is refused too.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QString value = QString::fromStdString(text);
    QDateTime when;
    if (form.match(value).hasMatch())
        when = QDateTime(QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd")),
                         QTime::fromString(value.mid(11, 8), QStringLiteral("HH:mm:ss")), Qt::UTC);
    if (!when.isValid())
        reader.Fail(QStringLiteral("expires \"%1\" не дата вида 2030-01-31T00:00:00Z").arg(value));
    return when;
}

std::map<std::string, json> ReadKeys(const TReader &reader, const json &keys, const QString &where)
{
    std::map<std::string, json> out;
    // Only the shape of each key is checked here; its key type and public value are read when a
    // signature is verified. The key is kept whole, extra members included.
    for (const auto &[keyid, key] : keys.items()) {
        const QString at = QStringLiteral("%1.%2").arg(where, QString::fromStdString(keyid));
        if (!key.is_object())
            reader.Fail(QStringLiteral("%1 не объект").arg(at));
        reader.String(key, "keytype", at);
        reader.String(key, "scheme", at);
        reader.String(reader.Object(key, "keyval", at), "public", at + QStringLiteral(".keyval"));
        out[keyid] = key;
    }
    return out;
}

// keyids and threshold of a role; every key id must be one of keys.
TTufRoleEntry ReadRoleEntry(const TReader &reader, const json &role, const std::map<std::string, json> &keys,
                            const QString &where)
{
    TTufRoleEntry entry;
    // threshold is at least 1, so no role is satisfied by zero signatures. An empty keyids list
    // leaves the role unsatisfiable, as only listed keys count.
    entry.Threshold = int(reader.Integer(reader.Member(role, "threshold", where), where + QStringLiteral(".threshold"),
                                         1, std::numeric_limits<int>::max()));
    const json &keyids = reader.Member(role, "keyids", where);
    if (!keyids.is_array())
        reader.Fail(QStringLiteral("%1.keyids не массив").arg(where));
    std::set<std::string> seen;
    for (const json &keyid : keyids) {
        if (!keyid.is_string() || !keys.contains(keyid.get<std::string>()))
            reader.Fail(QStringLiteral("%1.keyids называет ключ, которого нет в keys").arg(where));
        if (!seen.insert(keyid.get<std::string>()).second)
            reader.Fail(QStringLiteral("%1.keyids называет ключ дважды").arg(where));
        entry.KeyIds.push_back(keyid.get<std::string>());
    }
    return entry;
}

std::vector<std::string> ReadStrings(const TReader &reader, const json &value, const QString &where)
{
    if (!value.is_array())
        reader.Fail(QStringLiteral("%1 не массив").arg(where));
    std::vector<std::string> out;
    for (const json &item : value) {
        if (!item.is_string())
            reader.Fail(QStringLiteral("%1 содержит не строку").arg(where));
        out.push_back(item.get<std::string>());
    }
    return out;
}

TTufDelegations ReadDelegations(const TReader &reader, const json &body)
{
    const QString where = QStringLiteral("delegations");
    TTufDelegations out;
    out.Keys = ReadKeys(reader, reader.Object(body, "keys", where), where + QStringLiteral(".keys"));
    const auto roles = body.find("roles");
    const auto succinct = body.find("succinct_roles");
    // Exactly one of roles and succinct_roles must be present; both, or neither, is refused.
    if ((roles == body.end()) == (succinct == body.end()))
        reader.Fail(QStringLiteral("delegations называет не ровно одно из roles и succinct_roles"));
    if (succinct != body.end()) {
        const QString at = where + QStringLiteral(".succinct_roles");
        if (!succinct->is_object())
            reader.Fail(QStringLiteral("%1 не объект").arg(at));
        TTufSuccinctRoles bins;
        bins.Entry = ReadRoleEntry(reader, *succinct, out.Keys, at);
        // bit_length runs from 1 to 32, as TufHashBinName takes the bin from the first 32 bits of
        // the digest.
        bins.BitLength = int(
            reader.Integer(reader.Member(*succinct, "bit_length", at), at + QStringLiteral(".bit_length"), 1, 32));
        bins.NamePrefix = reader.String(*succinct, "name_prefix", at);
        out.Succinct = std::move(bins);
        return out;
    }
    if (!roles->is_array())
        reader.Fail(QStringLiteral("delegations.roles не массив"));
    std::set<std::string> names;
    for (const json &role : *roles) {
        if (!role.is_object())
            reader.Fail(QStringLiteral("delegations.roles содержит не объект"));
        TTufDelegatedRole delegated;
        delegated.Name = reader.String(role, "name", where + QStringLiteral(".roles"));
        const QString at = QStringLiteral("delegations.roles.%1").arg(QString::fromStdString(delegated.Name));
        // A delegated role named as a top-level one would share its file and its trust.
        if (TufTopLevelRoles.contains(QString::fromStdString(delegated.Name)) || delegated.Name.empty())
            reader.Fail(QStringLiteral("%1: такое имя роли передать нельзя").arg(at));
        if (!names.insert(delegated.Name).second)
            reader.Fail(QStringLiteral("%1 названа дважды").arg(at));
        delegated.Entry = ReadRoleEntry(reader, role, out.Keys, at);
        const json &terminating = reader.Member(role, "terminating", at);
        if (!terminating.is_boolean())
            reader.Fail(QStringLiteral("%1.terminating не true или false").arg(at));
        delegated.Terminating = terminating.get<bool>();
        const auto paths = role.find("paths");
        const auto prefixes = role.find("path_hash_prefixes");
        // paths and path_hash_prefixes exclude each other. A role with neither is kept but is
        // handed no target.
        if (paths != role.end() && prefixes != role.end())
            reader.Fail(QStringLiteral("%1 называет и paths, и path_hash_prefixes").arg(at));
        if (paths != role.end())
            delegated.Paths = ReadStrings(reader, *paths, at + QStringLiteral(".paths"));
        if (prefixes != role.end())
            delegated.PathHashPrefixes = ReadStrings(reader, *prefixes, at + QStringLiteral(".path_hash_prefixes"));
        out.Roles.push_back(std::move(delegated));
    }
    return out;
}

void ReadRoot(const TReader &reader, const json &body, TTufMetadata &md)
{
    const json &consistent = reader.Member(body, "consistent_snapshot", QStringLiteral("signed"));
    if (!consistent.is_boolean())
        reader.Fail(QStringLiteral("consistent_snapshot не true или false"));
    md.ConsistentSnapshot = consistent.get<bool>();
    // Keys are read before roles because each role's key ids are checked against md.Keys.
    md.Keys = ReadKeys(reader, reader.Object(body, "keys", QStringLiteral("signed")), QStringLiteral("keys"));
    const json &roles = reader.Object(body, "roles", QStringLiteral("signed"));
    // All four top-level roles must appear in roles; other names there are not read.
    for (const QString &name : TufTopLevelRoles) {
        const QString where = QStringLiteral("roles.%1").arg(name);
        const json &role = reader.Object(roles, name.toUtf8().constData(), QStringLiteral("roles"));
        md.Roles[name.toStdString()] = ReadRoleEntry(reader, role, md.Keys, where);
    }
}

void ReadMeta(const TReader &reader, const json &body, TTufMetadata &md, const char *required)
{
    for (const auto &[name, entry] : reader.Object(body, "meta", QStringLiteral("signed")).items())
        md.Meta[name] = reader.MetaEntry(entry, QStringLiteral("meta.%1").arg(QString::fromStdString(name)));
    // A timestamp must list snapshot.json and a snapshot must list targets.json. Entries for other
    // files are read as well.
    if (!md.Meta.contains(required))
        reader.Fail(QStringLiteral("meta не называет %1").arg(QLatin1StringView(required)));
}

void ReadTargets(const TReader &reader, const json &body, TTufMetadata &md)
{
    for (const auto &[path, entry] : reader.Object(body, "targets", QStringLiteral("signed")).items()) {
        const QString where = QStringLiteral("targets.%1").arg(QString::fromStdString(path));
        // An empty path is refused with the same message as an entry that is not an object.
        if (!entry.is_object() || path.empty())
            reader.Fail(QStringLiteral("%1 не объект").arg(where));
        TTufTarget target;
        target.Path = QString::fromStdString(path);
        // Unlike meta entries, a target requires both length and hashes.
        target.Length = reader.Integer(reader.Member(entry, "length", where), where + QStringLiteral(".length"), 0,
                                       std::numeric_limits<qint64>::max());
        for (const auto &[algorithm, hex] : reader.Hashes(reader.Member(entry, "hashes", where), where))
            target.Hashes[QString::fromStdString(algorithm)] = QString::fromStdString(hex);
        // Sha256 stays empty when the target lists no sha256 hash.
        target.Sha256
            = target.Hashes.contains(QStringLiteral("sha256")) ? target.Hashes[QStringLiteral("sha256")] : QString();
        if (const auto custom = entry.find("custom"); custom != entry.end())
            target.Custom = *custom;
        // Keyed by the exact path string, which TufFindTarget looks up as given.
        md.Targets[target.Path] = std::move(target);
    }
    if (const auto delegations = body.find("delegations"); delegations != body.end()) {
        if (!delegations->is_object())
            reader.Fail(QStringLiteral("delegations не объект"));
        md.Delegations = ReadDelegations(reader, *delegations);
    }
}

} // namespace

TTufMetadata ParseTufMetadata(QByteArrayView text, const QString &type, const QString &fileName)
{
    const TReader reader(fileName);
    json file;
    try {
        // Read within MetadataMaxBytes; any JSON reading error becomes Malformed naming the file.
        file = ReadPlainJson(text, TInputBound(MetadataMaxBytes));
    } catch (const EJsonRead &) {
        reader.Fail(QStringLiteral("это не JSON"));
    }
    if (!file.is_object())
        reader.Fail(QStringLiteral("это не объект JSON"));
    const json &body = reader.Object(file, "signed", QStringLiteral("файле"));
    const json &signatures = reader.Member(file, "signatures", QStringLiteral("файле"));
    if (!signatures.is_array())
        reader.Fail(QStringLiteral("signatures не массив"));

    TTufMetadata md;
    std::set<std::string> signers;
    for (const json &signature : signatures) {
        if (!signature.is_object())
            reader.Fail(QStringLiteral("подпись не объект"));
        std::string keyid = reader.String(signature, "keyid", QStringLiteral("подписи"));
        std::string sig = reader.String(signature, "sig", QStringLiteral("подписи"));
        if (!signers.insert(keyid).second)
            reader.Fail(QStringLiteral("две подписи одного ключа"));
        md.Signatures.emplace_back(std::move(keyid), std::move(sig));
    }

    md.Type = QString::fromStdString(reader.String(body, "_type", QStringLiteral("signed")));
    // The type must be the one the caller expects, so a snapshot file offered as a timestamp fails
    // here.
    if (md.Type != type)
        reader.Fail(QStringLiteral("_type \"%1\" вместо \"%2\"").arg(md.Type, type));
    // Versions 1.x of the format are compatible with each other.
    const QString specVersion = QString::fromStdString(reader.String(body, "spec_version", QStringLiteral("signed")));
    const QStringList parts = specVersion.split(u'.');
    // "1.0" and "1.0.31" pass; "1" and "2.0" raise Unsupported rather than Malformed.
    if (parts.size() < 2 || parts.size() > 3 || parts[0] != QLatin1String("1"))
        throw ETrustError(
            TTrustFailure::Unsupported,
            QStringLiteral("Метаданные %1 в формате версии %2, поддерживается версия 1.").arg(fileName, specVersion));
    md.Version = int(reader.Integer(reader.Member(body, "version", QStringLiteral("signed")), QStringLiteral("version"),
                                    1, std::numeric_limits<int>::max()));
    md.Expires = ParseExpires(reader, reader.String(body, "expires", QStringLiteral("signed")));
    try {
        // The canonical bytes of the whole "signed" body are what signatures are verified over. A
        // float anywhere in it, even in a field read nowhere else, makes the file Malformed.
        md.Canonical = CanonicalJson(body);
    } catch (const ETrustError &) {
        reader.Fail(QStringLiteral("дробное число, которого нет в каноническом JSON"));
    }

    // Any expected type other than root, timestamp and snapshot is read as targets metadata,
    // including the files of delegated roles.
    if (type == QLatin1String("root"))
        ReadRoot(reader, body, md);
    else if (type == QLatin1String("timestamp"))
        ReadMeta(reader, body, md, "snapshot.json");
    else if (type == QLatin1String("snapshot"))
        ReadMeta(reader, body, md, "targets.json");
    else
        ReadTargets(reader, body, md);
    return md;
}

void VerifyTufRole(const TTufMetadata &root, const QString &role, const TTufMetadata &metadata, const QString &fileName)
{
    // root.Roles holds only the four top-level roles, and at raises std::out_of_range for any
    // other name.
    VerifyTufSignatures(root.Keys, root.Roles.at(role.toStdString()), role, metadata, fileName);
}

void VerifyTufSignatures(const std::map<std::string, nlohmann::json> &keys, const TTufRoleEntry &entry,
                         const QString &role, const TTufMetadata &metadata, const QString &fileName)
{
    // The bytes checked are the canonical form kept by ParseTufMetadata, not the file's bytes, so
    // whitespace and member order in the file do not affect verification.
    const QByteArray data = QByteArray::fromStdString(metadata.Canonical);
    // Counted by the key itself, not by its id: one key listed under two ids signs once.
    std::set<QString> goodKeys;
    bool badSignature = false;
    // Only signatures by a key id that the role lists and the key table knows are checked. Others
    // are skipped without counting as bad.
    for (const auto &[keyid, sig] : metadata.Signatures) {
        if (std::find(entry.KeyIds.begin(), entry.KeyIds.end(), keyid) == entry.KeyIds.end())
            continue;
        const auto known = keys.find(keyid);
        if (known == keys.end())
            continue;
        const nlohmann::json &key = known->second;
        bool good = false;
        // A key that cannot be used leaves good false. Besides not counting, it sets badSignature
        // and can decide the error below.
        try {
            good = VerifyTufSignature(key, data, QByteArray::fromStdString(sig));
        } catch (const ETrustError &) {
            // A key this client cannot use does not count; the threshold decides.
        }
        if (good)
            goodKeys.insert(TufKeyId(key));
        else
            badSignature = true;
    }
    // Meeting the threshold returns even when other signatures were bad. Example: threshold 2, and
    // two signatures whose ids name the same key object, give one good key, which falls short.
    if (int(goodKeys.size()) >= entry.Threshold)
        return;
    // Errors are chosen in order: any bad signature gives BadSignature, and every signature
    // skipped gives UnknownKey. Otherwise the error is BelowThreshold, which also covers a file
    // with no signatures. Example: threshold 2, with one good signature and one by an unlisted
    // key, gives BelowThreshold, 1 of 2.
    if (badSignature)
        throw ETrustError(TTrustFailure::BadSignature,
                          QStringLiteral("Подпись метаданных роли %1 (%2) не верна.").arg(role, fileName));
    if (goodKeys.empty() && !metadata.Signatures.empty())
        throw ETrustError(TTrustFailure::UnknownKey,
                          QStringLiteral("Метаданные роли %1 (%2) подписаны ключом, которому эта роль не доверяет.")
                              .arg(role, fileName));
    throw ETrustError(TTrustFailure::BelowThreshold,
                      QStringLiteral("Метаданные роли %1 (%2) подписаны %3 доверенными ключами, а нужно %4.")
                          .arg(role, fileName)
                          .arg(goodKeys.size())
                          .arg(entry.Threshold));
}

void CheckTufContent(QByteArrayView content, const std::optional<qint64> &length,
                     const std::map<std::string, std::string> &hashes, const QString &fileName)
{
    // The length is checked only when the signed entry gives one.
    if (length && content.size() != *length)
        throw ETrustError(TTrustFailure::WrongLength,
                          QStringLiteral("Длина %1 — %2 байт, а подписанные метаданные называют %3.")
                              .arg(fileName)
                              .arg(content.size())
                              .arg(*length));
    // With no hashes listed, only the length is checked. Otherwise at least one sha256 or sha512
    // must be present and match. Example: {"md5"} alone gives Unsupported, and {"md5", "sha256"}
    // checks sha256 only.
    bool checked = hashes.empty();
    for (const auto &[algorithm, hex] : hashes) {
        // Only the algorithms TUF names; OpenSSL knows many weaker ones.
        if (algorithm != "sha256" && algorithm != "sha512")
            continue;
        // Any listed sha256 or sha512 that differs fails at once; both sides are lower-case hex.
        if (TufDigestHex(algorithm.c_str(), content).toStdString() != hex)
            throw ETrustError(TTrustFailure::WrongDigest,
                              QStringLiteral("Хеш %1 файла %2 не совпадает с подписанными метаданными.")
                                  .arg(QString::fromStdString(algorithm), fileName));
        checked = true;
    }
    if (!checked)
        throw ETrustError(TTrustFailure::Unsupported,
                          QStringLiteral("Подписанные метаданные дают для %1 только неизвестные хеши.").arg(fileName));
}

} // namespace tessaro
