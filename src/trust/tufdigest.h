#pragma once

#include <QByteArrayView>
#include <QString>

namespace tessaro {

// The digest of data by one of OpenSSL's algorithm names ("sha256", "sha512") in lower-case hex;
// empty for an algorithm OpenSSL does not know.
QString TufDigestHex(const char *algorithm, QByteArrayView data);

} // namespace tessaro
