/*
 * Turns the key entries of TUF metadata into OpenSSL keys, checks signatures with them, and
 * renders the canonical JSON that signatures and key ids are taken over. VerifyTufSignature gets
 * the scheme from TufSchemeOf and builds the key in PublicKeyOf, which reads PEM for every scheme
 * and hex only for ed25519 and P-256. It then verifies with a one-shot EVP_DigestVerify, setting
 * PSS through SetTufRsaPss when needed. CanonicalJson recurses through AppendCanonical, and
 * TufKeyId hashes its output. WriteTufFile replaces a file in one step through QSaveFile.
 */
#include "trust/tufkeys.h"

#include "util/fileio.h"
#include "util/sha256.h"

#include <QFileInfo>
#include <QSaveFile>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace tessaro {

namespace {

// Matched only at the very start of keyval.public, so a PEM key with anything before this line is
// taken for hex and refused.
const QByteArray PemPublicHeader = QByteArrayLiteral("-----BEGIN PUBLIC KEY-----");

} // namespace

// Returned, not thrown, so callers write "throw TufKeyError(...)"; the kind is always Malformed.
ETrustError TufKeyError(const QString &what)
{
    return ETrustError(TTrustFailure::Malformed, QStringLiteral("Ключ подписи не читается: %1.").arg(what));
}

// Empty or odd-length text is refused: "ab" passes, "abc" does not.
bool IsHexText(QByteArrayView text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

namespace {

TPkey ReadPemPublic(QByteArrayView pem)
{
    // The memory BIO reads pem in place, so pem must outlive it. A failed BIO and a failed read
    // both end as Malformed.
    TBio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    TPkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        throw TufKeyError(QStringLiteral("открытый ключ PEM повреждён"));
    return key;
}

// A P-256 point given as hex (uncompressed or compressed), as some TUF tools write it.
TPkey ReadEcPointHex(QByteArrayView hex)
{
    const QByteArray point = QByteArray::fromHex(hex.toByteArray());
    // The point bytes go to OpenSSL together with the curve name. OpenSSL decides whether they
    // form a valid P-256 point, and a refusal is reported as Malformed.
    OSSL_PARAM params[]
        = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("prime256v1"), 0),
           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char *>(point.constData()),
                                             std::size_t(point.size())),
           OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        throw TufKeyError(QStringLiteral("точка ECDSA повреждена"));
    return TPkey(key);
}

} // namespace

TTufScheme TufSchemeOf(const nlohmann::json &key)
{
    // Presence and string type are checked before get, so a mistyped field raises Malformed
    // instead of a JSON type error.
    if (!key.is_object() || !key.contains("keytype") || !key["keytype"].is_string() || !key.contains("scheme")
        || !key["scheme"].is_string())
        throw TufKeyError(QStringLiteral("нет keytype или scheme"));
    const std::string type = key["keytype"].get<std::string>();
    const std::string scheme = key["scheme"].get<std::string>();
    if (type == "ed25519" && scheme == "ed25519")
        return TTufScheme::Ed25519;
    if ((type == "ecdsa-sha2-nistp256" || type == "ecdsa") && scheme == "ecdsa-sha2-nistp256")
        return TTufScheme::EcdsaP256;
    if (type == "rsa" && scheme == "rsassa-pss-sha256")
        return TTufScheme::RsaPss;
    if (type == "rsa" && scheme == "rsa-pkcs1v15-sha256")
        return TTufScheme::RsaPkcs1;
    throw ETrustError(TTrustFailure::Unsupported,
                      QStringLiteral("Тип ключа %1 (%2) не поддерживается.")
                          .arg(QString::fromStdString(type), QString::fromStdString(scheme)));
}

QByteArray TufPublicValue(const nlohmann::json &key)
{
    const auto keyval = key.find("keyval");
    if (keyval == key.end() || !keyval->is_object() || !keyval->contains("public") || !(*keyval)["public"].is_string())
        throw TufKeyError(QStringLiteral("нет keyval.public"));
    return QByteArray::fromStdString((*keyval)["public"].get<std::string>());
}

namespace {

TPkey PublicKeyOf(const nlohmann::json &key, TTufScheme scheme)
{
    const QByteArray value = TufPublicValue(key);
    if (value.startsWith(PemPublicHeader)) {
        TPkey pkey = ReadPemPublic(value);
        const int id = EVP_PKEY_get_base_id(pkey.get());
        // A PEM key must also be of the kind its scheme names, so an RSA key listed as ed25519 is
        // refused. A P-256 key is told by its 256-bit size. RSA-PSS accepts plain RSA and RSA-PSS
        // keys, while PKCS#1 v1.5 accepts plain RSA only.
        const bool fits = (scheme == TTufScheme::Ed25519 && id == EVP_PKEY_ED25519)
            || (scheme == TTufScheme::EcdsaP256 && id == EVP_PKEY_EC && EVP_PKEY_get_bits(pkey.get()) == 256)
            || (scheme == TTufScheme::RsaPss && (id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS))
            || (scheme == TTufScheme::RsaPkcs1 && id == EVP_PKEY_RSA);
        if (!fits)
            throw TufKeyError(QStringLiteral("ключ PEM другого типа"));
        return pkey;
    }
    if (!IsHexText(value))
        throw TufKeyError(QStringLiteral("открытый ключ ни PEM, ни hex"));
    if (scheme == TTufScheme::Ed25519) {
        const QByteArray raw = QByteArray::fromHex(value);
        TPkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(raw.constData()),
                                               std::size_t(raw.size())));
        // A raw ed25519 key is 32 bytes (64 hex digits). Any other length, or OpenSSL refusing the
        // bytes, gives the same error.
        if (!pkey || raw.size() != 32)
            throw TufKeyError(QStringLiteral("ключ ed25519 не из 32 байт"));
        return pkey;
    }
    if (scheme == TTufScheme::EcdsaP256)
        return ReadEcPointHex(value);
    throw TufKeyError(QStringLiteral("ключ RSA не в PEM"));
}

} // namespace

void SetTufRsaPss(EVP_PKEY_CTX *ctx, int saltLength)
{
    // PSS padding is set first because the salt length and MGF1 settings apply only under PSS
    // padding.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) != 1
        || EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength) != 1
        || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1)
        throw Exception(QStringLiteral("RSA-PSS could not be set up."));
}

namespace {

void AppendCanonical(std::string &out, const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        out += "null";
        break;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case nlohmann::json::value_t::string: {
        out += '"';
        // Only '"' and '\' are escaped; control characters such as a newline go out as raw bytes.
        // Example: a"b becomes "a\"b".
        for (const char c : value.get_ref<const std::string &>()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
        break;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += ',';
            first = false;
            AppendCanonical(out, item);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        // nlohmann::json keeps members in a std::map: sorted by their bytes, which for UTF-8 is
        // the code point order canonical JSON asks for.
        out += '{';
        bool first = true;
        for (const auto &[name, item] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            AppendCanonical(out, name);
            out += ':';
            AppendCanonical(out, item);
        }
        out += '}';
        break;
    }
    // Reached for floating-point numbers. "1.5" is refused, and so is "1.0", which the JSON parser
    // reads as a float.
    default:
        throw ETrustError(TTrustFailure::Malformed,
                          QStringLiteral("Метаданные содержат дробное число, которого нет в каноническом JSON."));
    }
}

} // namespace

std::string CanonicalJson(const nlohmann::json &value)
{
    std::string out;
    AppendCanonical(out, value);
    return out;
}

QString TufKeyId(const nlohmann::json &publicKey)
{
    // Hashes the canonical form of the whole key object. Member order and whitespace in the file
    // do not change the id, but any extra member does.
    return Sha256Hex(QByteArray::fromStdString(CanonicalJson(publicKey)));
}

void WriteTufFile(const QString &path, const QByteArray &text, bool ownerOnly)
{
    // Parent folders are made first. With ownerOnly, the permissions are set on the temporary file
    // before any content is written. If any step fails before commit, QSaveFile discards the
    // temporary file and the old file stays as it was.
    MakePath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    const bool opened = out.open(QIODevice::WriteOnly);
    if (!opened || (ownerOnly && !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        || !WriteAll(out, text.constData(), text.size()) || !out.commit())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
}

bool VerifyTufSignature(const nlohmann::json &publicKey, QByteArrayView data, QByteArrayView sigHex)
{
    const TTufScheme scheme = TufSchemeOf(publicKey);
    const TPkey key = PublicKeyOf(publicKey, scheme);
    // A key that cannot be read raises, while a signature that is not hex only yields false.
    if (!IsHexText(sigHex))
        return false;
    const QByteArray sig = QByteArray::fromHex(sigHex.toByteArray());
    TMdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    // Ed25519 signs the message itself, so it takes no separate digest and must go through the
    // one-shot verify call below.
    const EVP_MD *md = scheme == TTufScheme::Ed25519 ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
        return false;
    // Signers differ in the salt length they use (the digest's length or the largest); any is sound.
    if (scheme == TTufScheme::RsaPss)
        SetTufRsaPss(pctx, RSA_PSS_SALTLEN_AUTO);
    // Only a result of 1 counts; a mismatch and an OpenSSL error both give false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                            std::size_t(sig.size()), reinterpret_cast<const unsigned char *>(data.data()),
                            std::size_t(data.size()))
        == 1;
}

} // namespace tessaro
