#include "sha256.h"

#include "errors.h"

#include <openssl/evp.h>

namespace tessaro {

TSha256::TSha256()
    : FCtx(EVP_MD_CTX_new())
{
    if (!FCtx || EVP_DigestInit_ex(FCtx, EVP_sha256(), nullptr) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest could not be set up."));
}

TSha256::~TSha256()
{
    EVP_MD_CTX_free(FCtx);
}

void TSha256::AddData(QByteArrayView data)
{
    if (!data.isEmpty() && EVP_DigestUpdate(FCtx, data.data(), std::size_t(data.size())) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest failed."));
}

QString TSha256::HexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(FCtx, digest, &size) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest failed."));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}

QString Sha256Hex(QByteArrayView data)
{
    TSha256 hash;
    hash.AddData(data);
    return hash.HexResult();
}

} // namespace tessaro
