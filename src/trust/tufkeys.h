#pragma once

// Keys as TUF metadata lists them, and what verifying needs of them: canonical JSON, key ids,
// key schemes and signature checks; and the one way metadata files are written. The signing side (keys made and kept,
// metadata signed) is tufsigning.h, in a library of its own that only the maker's tool links.

#include "trust/tuftypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <string>

namespace tessaro {

inline const QStringList TufTopLevelRoles
    = {QStringLiteral("root"), QStringLiteral("timestamp"), QStringLiteral("snapshot"), QStringLiteral("targets")};

// OLPC canonical JSON as TUF signs it: object members sorted by their UTF-8 bytes, no whitespace,
// only '\' and '"' escaped in strings, integers only. Raises ETrustError Malformed for a floating
// point number.
std::string CanonicalJson(const nlohmann::json &value);

// A public key as metadata lists it: {"keytype", "scheme", "keyval": {"public"}}; its key id is
// the SHA-256 (hex) of its canonical JSON.
QString TufKeyId(const nlohmann::json &publicKey);

// Whether sigHex (hex) is publicKey's signature of data. Key types: ed25519 (public: 64 hex
// digits), ecdsa-sha2-nistp256 / ecdsa (public: PEM; signature: DER) and rsa with scheme
// rsassa-pss-sha256 (public: PEM; any salt length) or rsa-pkcs1v15-sha256. Raises ETrustError Unsupported for another
// key type or scheme and Malformed for a public key that cannot be read.
bool VerifyTufSignature(const nlohmann::json &publicKey, QByteArrayView data, QByteArrayView sigHex);

// Writes text as the file at path in one step (a temporary file renamed over it), making missing
// folders; with ownerOnly the file is readable by its owner alone (0600) from the start. Raises
// EInOutError with the system's reason.
void WriteTufFile(const QString &path, const QByteArray &text, bool ownerOnly = false);

enum class TTufScheme { Ed25519, EcdsaP256, RsaPss, RsaPkcs1 };

// The scheme a key names; raises ETrustError Malformed without keytype or scheme and Unsupported
// for one not listed above.
TTufScheme TufSchemeOf(const nlohmann::json &key);
// keyval.public; raises ETrustError Malformed when there is none.
QByteArray TufPublicValue(const nlohmann::json &key);
// The error of a key that cannot be read, what saying why.
ETrustError TufKeyError(const QString &what);
// Hex digits in pairs, at least one pair.
bool IsHexText(QByteArrayView text);

// OpenSSL's objects, released with their owners.
struct TPkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct TMdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct TPkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct TBioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;
using TBio = std::unique_ptr<BIO, TBioFree>;
// RSA-PSS with SHA-256 and MGF1 on ctx; raises when OpenSSL refuses.
void SetTufRsaPss(EVP_PKEY_CTX *ctx, int saltLength);

} // namespace tessaro
