#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tessaro::testserver {

struct TX509Free
{
    void operator()(X509 *p) const { X509_free(p); }
};
struct TKeyFree
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using TX509 = std::unique_ptr<X509, TX509Free>;
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

// The certificate the HTTPS services present, and the CA PEM clients must trust for it.
struct TServerIdentity
{
    TX509 Certificate;
    TKey Key;
    QByteArray CaPem; // empty when the certificate was given, not made
};

// A fresh CA and a server certificate it signs for 127.0.0.1 and localhost (P-256 keys).
TServerIdentity MakeServerIdentity(QString &error);
// A certificate and key read from PEM files.
TServerIdentity LoadServerIdentity(const QString &certFile, const QString &keyFile, QString &error);

} // namespace tessaro::testserver
