#pragma once

// SHA-256 for the package checks and the cache. OpenSSL's implementation uses the processor's
// SHA instructions and runs many times faster than QCryptographicHash's portable one, which
// matters for packages of tens of MiB that are hashed on every download and every cache hit.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct evp_md_ctx_st;

namespace tessaro {

class TSha256
{
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;

    void AddData(QByteArrayView data);
    // The digest of everything added, in lower-case hex; the object is spent afterwards.
    QString HexResult();

private:
    evp_md_ctx_st *FCtx;
};

// The SHA-256 of data in lower-case hex.
QString Sha256Hex(QByteArrayView data);

} // namespace tessaro
