/*
 * Makes TUF signing keys with OpenSSL, signs bytes with them, keeps keys in JSON key files, and
 * builds and signs the "signed" objects of root, timestamp, snapshot and targets. A key is
 * generated through GenerateKey, split by MakeKey into a public JSON object (which the key id is
 * computed from) and a private value outside it, and later reloaded by Sign according to the
 * scheme its public object names. SignTufMetadata signs the canonical JSON of a built object once
 * per key. The timestamp, snapshot and targets builders share Common for "_type", "spec_version",
 * "version" and "expires".
 */
#include "trust/tufsigning.h"

#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <memory>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace tessaro {

namespace {

// Parses a private key of any type PEM_read_bio_PrivateKey accepts from memory; a failed buffer or
// parse raises TufKeyError.
TPkey ReadPemPrivate(QByteArrayView pem)
{
    TBio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    TPkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        throw TufKeyError(QStringLiteral("закрытый ключ PEM повреждён"));
    return key;
}

// Private stays outside the JSON so the key id, taken from Public, never covers the secret.
TTufSigningKey MakeKey(const char *type, const char *scheme, QByteArray publicValue, QByteArray privateValue)
{
    TTufSigningKey key;
    key.Public = {{"keytype", type}, {"scheme", scheme}, {"keyval", {{"public", publicValue.toStdString()}}}};
    key.Private = std::move(privateValue);
    return key;
}

// Writes the private key as unencrypted PKCS #8 (no cipher given) or the public key as
// SubjectPublicKeyInfo; the QByteArray copies the buffer before the BIO is freed on return.
QByteArray PemOf(EVP_PKEY *key, bool isPrivate)
{
    TBio bio(BIO_new(BIO_s_mem()));
    const int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
    if (!bio || ok != 1)
        throw Exception(QStringLiteral("The key could not be written as PEM."));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

// setup runs after EVP_PKEY_keygen_init because parameters such as the curve or RSA size can only
// be set on an initialised context; if setup throws, ctx is still freed by its unique_ptr.
TPkey GenerateKey(const char *algorithm, const std::function<void(EVP_PKEY_CTX *)> &setup = {})
{
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1)
        throw Exception(QStringLiteral("The key generator could not be set up."));
    if (setup)
        setup(ctx.get());
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw Exception(QStringLiteral("The key could not be generated."));
    return TPkey(key);
}

} // namespace

// Private is read by scheme: ed25519 takes it as the hex of a 32-byte seed, every other scheme as
// PEM. Signing uses the two-call EVP_DigestSign form, asking for the maximum size first and then
// trimming to what was written.
QByteArray TTufSigningKey::Sign(QByteArrayView data) const
{
    const TTufScheme scheme = TufSchemeOf(Public);
    TPkey key;
    if (scheme == TTufScheme::Ed25519) {
        const QByteArray seed = QByteArray::fromHex(Private);
        key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(seed.constData()),
                                               std::size_t(seed.size())));
        // fromHex skips characters that are not hex digits, so IsHexText is needed to refuse such
        // text, and a seed other than 32 bytes fails here even when key creation succeeded.
        if (!key || !IsHexText(Private) || seed.size() != 32)
            throw TufKeyError(QStringLiteral("закрытый ключ ed25519 не из 32 байт"));
    } else {
        key = ReadPemPrivate(Private);
    }
    TMdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    // Ed25519 signs the message itself and needs a null digest; ECDSA and RSA-PSS hash with
    // SHA-256.
    const EVP_MD *md = scheme == TTufScheme::Ed25519 ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
        throw Exception(QStringLiteral("The signer could not be set up."));
    // The PSS salt is as long as the digest, 32 bytes for SHA-256.
    if (scheme == TTufScheme::RsaPss)
        SetTufRsaPss(pctx, RSA_PSS_SALTLEN_DIGEST);
    std::size_t size = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, std::size_t(data.size())) != 1)
        throw Exception(QStringLiteral("The signature could not be made."));
    QByteArray sig(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &size, bytes, std::size_t(data.size()))
        != 1)
        throw Exception(QStringLiteral("The signature could not be made."));
    // ECDSA signatures are DER and vary in length, so the first call only gives an upper bound.
    sig.resize(qsizetype(size));
    return sig.toHex();
}

// Both halves are read back raw; the private half is the 32-byte seed that Sign expects as hex.
TTufSigningKey GenerateEd25519Key()
{
    const TPkey key = GenerateKey("ED25519");
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1 || size != 32)
        throw Exception(QStringLiteral("The ed25519 key could not be read back."));
    const QByteArray publicHex = QByteArray(reinterpret_cast<const char *>(raw), 32).toHex();
    // EVP_PKEY_get_raw_public_key wrote the actual length into size, so it is reset to the buffer
    // size before reuse.
    size = sizeof raw;
    if (EVP_PKEY_get_raw_private_key(key.get(), raw, &size) != 1 || size != 32)
        throw Exception(QStringLiteral("The ed25519 key could not be read back."));
    return MakeKey("ed25519", "ed25519", publicHex, QByteArray(reinterpret_cast<const char *>(raw), 32).toHex());
}

// The public value is PEM, and the private value is the PKCS #8 PEM that ReadPemPrivate reads
// back.
TTufSigningKey GenerateEcdsaP256Key()
{
    const TPkey key = GenerateKey("EC", [](EVP_PKEY_CTX *ctx) {
        if (EVP_PKEY_CTX_set_group_name(ctx, "prime256v1") != 1)
            throw Exception(QStringLiteral("The curve P-256 could not be chosen."));
    });
    return MakeKey("ecdsa", "ecdsa-sha2-nistp256", PemOf(key.get(), false), PemOf(key.get(), true));
}

TTufSigningKey GenerateRsaPssKey(int bits)
{
    const TPkey key = GenerateKey("RSA", [bits](EVP_PKEY_CTX *ctx) {
        if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1)
            throw Exception(QStringLiteral("The RSA key size could not be set."));
    });
    return MakeKey("rsa", "rsassa-pss-sha256", PemOf(key.get(), false), PemOf(key.get(), true));
}

// The file is Public with "private" added inside "keyval", so ReadTufKeyFile can split it again at
// the same place.
void WriteTufKeyFile(const QString &path, const TTufSigningKey &key)
{
    nlohmann::json file = key.Public;
    file["keyval"]["private"] = key.Private.toStdString();
    WriteTufFile(path, QByteArray::fromStdString(WriteJson(TJson(file), TJsonForm::Utf8) + "\n"), true);
}

// A parse failure becomes null, so unreadable JSON and JSON of the wrong shape raise the same
// Malformed error. Both the file and the parse are limited to 64 KiB.
TTufSigningKey ReadTufKeyFile(const QString &path)
{
    const QByteArray text = ReadBoundedFile(path, TInputBound(qint64(64 * 1024)));
    nlohmann::json file;
    try {
        file = ReadPlainJson(text, TInputBound(qint64(64 * 1024)));
    } catch (const EJsonRead &) {
        file = nullptr;
    }
    const auto keyval = file.is_object() ? file.find("keyval") : file.end();
    if (!file.is_object() || keyval == file.end() || !keyval->is_object() || !keyval->contains("private")
        || !(*keyval)["private"].is_string())
        throw ETrustError(TTrustFailure::Malformed, QStringLiteral("Файл %1 не является файлом ключа.").arg(path));
    TTufSigningKey key;
    key.Private = QByteArray::fromStdString((*keyval)["private"].get<std::string>());
    // "private" is removed before the object becomes Public, so KeyId matches the key id of the
    // public key alone.
    keyval->erase("private");
    key.Public = file;
    // Called for the checks they make on the public part; their results are discarded.
    TufSchemeOf(key.Public);
    TufPublicValue(key.Public);
    return key;
}

// The canonical text is built once and each key signs it in the given order. An empty keys vector
// yields an empty "signatures" array.
QByteArray SignTufMetadata(const nlohmann::json &signedPart, const std::vector<TTufSigningKey> &keys)
{
    const QByteArray canonical = QByteArray::fromStdString(CanonicalJson(signedPart));
    nlohmann::json signatures = nlohmann::json::array();
    for (const TTufSigningKey &key : keys)
        signatures.push_back({{"keyid", key.KeyId().toStdString()}, {"sig", key.Sign(canonical).toStdString()}});
    const nlohmann::json file = {{"signatures", signatures}, {"signed", signedPart}};
    return QByteArray::fromStdString(WriteJson(TJson(file), TJsonForm::Utf8) + "\n");
}

QString TufExpiresText(const QDateTime &when)
{
    // The time is converted to UTC and milliseconds are dropped: 2030-01-31 03:00:00.500 at UTC+3
    // gives "2030-01-31T00:00:00Z".
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

// "keys" is indexed by key id, so a key used by several roles is stored once, while each role
// lists its ids in the order given. The threshold is written as given, without comparing it to the
// number of keys.
nlohmann::json MakeTufRoot(int version, const QDateTime &expires, bool consistentSnapshot,
                           const std::map<QString, TTufRoleKeys> &roles)
{
    nlohmann::json keys = nlohmann::json::object();
    nlohmann::json roleEntries = nlohmann::json::object();
    for (const auto &[name, role] : roles) {
        nlohmann::json keyids = nlohmann::json::array();
        for (const nlohmann::json &key : role.Keys) {
            const std::string id = TufKeyId(key).toStdString();
            keys[id] = key;
            keyids.push_back(id);
        }
        roleEntries[name.toStdString()] = {{"keyids", keyids}, {"threshold", role.Threshold}};
    }
    return {{"_type", "root"},
            {"spec_version", TufSpecVersion.toStdString()},
            {"version", version},
            {"expires", TufExpiresText(expires).toStdString()},
            {"consistent_snapshot", consistentSnapshot},
            {"keys", keys},
            {"roles", roleEntries}};
}

// With null content the entry is the version alone, e.g. {"version": 3}.
nlohmann::json MakeTufMetaEntry(int version, const QByteArray *content)
{
    nlohmann::json entry = {{"version", version}};
    if (content) {
        entry["length"] = content->size();
        entry["hashes"] = {{"sha256", Sha256Hex(*content).toStdString()}};
    }
    return entry;
}

namespace {

nlohmann::json Common(const char *type, int version, const QDateTime &expires)
{
    return {{"_type", type},
            {"spec_version", TufSpecVersion.toStdString()},
            {"version", version},
            {"expires", TufExpiresText(expires).toStdString()}};
}

} // namespace

nlohmann::json MakeTufTimestamp(int version, const QDateTime &expires, const nlohmann::json &snapshotEntry)
{
    nlohmann::json signedPart = Common("timestamp", version, expires);
    signedPart["meta"] = {{"snapshot.json", snapshotEntry}};
    return signedPart;
}

nlohmann::json MakeTufSnapshot(int version, const QDateTime &expires, const nlohmann::json &targetsEntry)
{
    nlohmann::json signedPart = Common("snapshot", version, expires);
    signedPart["meta"] = {{"targets.json", targetsEntry}};
    return signedPart;
}

// Entries are keyed by path, so a later target with the same path replaces an earlier one. The
// hashes come from Hashes rather than Sha256, and "custom" is written only when it is not null.
nlohmann::json MakeTufTargets(int version, const QDateTime &expires, const std::vector<TTufTarget> &targets)
{
    nlohmann::json signedPart = Common("targets", version, expires);
    nlohmann::json entries = nlohmann::json::object();
    for (const TTufTarget &target : targets) {
        nlohmann::json hashes = nlohmann::json::object();
        for (const auto &[algorithm, hex] : target.Hashes)
            hashes[algorithm.toStdString()] = hex.toStdString();
        nlohmann::json entry = {{"length", target.Length}, {"hashes", hashes}};
        if (!target.Custom.is_null())
            entry["custom"] = target.Custom;
        entries[target.Path.toStdString()] = entry;
    }
    signedPart["targets"] = entries;
    return signedPart;
}

// Hashes is filled with the same SHA-256, so MakeTufTargets writes it under "sha256".
TTufTarget DescribeTufTarget(const QString &path, QByteArrayView content)
{
    TTufTarget target;
    target.Path = path;
    target.Length = content.size();
    target.Sha256 = Sha256Hex(content);
    target.Hashes = {{QStringLiteral("sha256"), target.Sha256}};
    return target;
}

TTufTarget DescribeTufTargetFile(const QString &path, const QString &file)
{
    TTufTarget target;
    target.Path = path;
    target.Length = QFileInfo(file).size();
    target.Sha256 = FileSha256(file);
    // FileSha256 returns an empty string when the file cannot be read. That also catches a missing
    // file, for which QFileInfo would have reported size 0 without an error.
    if (target.Sha256.isEmpty())
        throw EInOutError(QStringLiteral("Cannot read %1").arg(file));
    target.Hashes = {{QStringLiteral("sha256"), target.Sha256}};
    return target;
}

} // namespace tessaro
