/*
 * Hashes bytes with an OpenSSL digest looked up by name and returns the result as lower-case hex,
 * or empty when the name is unknown.
 */
#include "trust/tufdigest.h"

#include "util/errors.h"

#include <QByteArray>
#include <openssl/evp.h>

namespace tessaro {

QString TufDigestHex(const char *algorithm, QByteArrayView data)
{
    const EVP_MD *md = EVP_get_digestbyname(algorithm);
    if (!md)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A known digest that fails raises instead of returning empty, so callers can tell the two
    // cases apart.
    if (EVP_Digest(data.data(), std::size_t(data.size()), digest, &size, md, nullptr) != 1)
        throw Exception(QStringLiteral("The %1 digest failed.").arg(QLatin1StringView(algorithm)));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}

} // namespace tessaro
