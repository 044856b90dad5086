#include "telemetry_tls.h"

#include <QFile>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace tessaro::testserver {
namespace {

// Deleter so TBio frees its BIO on scope exit.
struct TBioFree
{
    void operator()(BIO *p) const { BIO_free(p); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

TKey NewKey()
{
    // A null result on failure is what MakeServerIdentity checks for.
    return TKey(EVP_EC_gen("P-256"));
}

// The issuer is placed in the context so "keyid:always" can read the issuer's key identifier. The
// extension is appended at the end, and it is freed here because X509_add_ext stores a copy.
bool AddExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

TX509 NewCertificate(EVP_PKEY *key, const char *commonName)
{
    TX509 cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial positive when encoded as an ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one day ago until 30 days ahead, so a small clock difference cannot make it
    // not-yet-valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    return cert;
}

QString OpenSslError(const char *what)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text));
}

} // namespace

TServerIdentity MakeServerIdentity(QString &error)
{
    TServerIdentity identity;
    TKey caKey = NewKey();
    identity.Key = NewKey();
    if (!caKey || !identity.Key) {
        error = OpenSslError("key generation");
        return {};
    }
    TX509 ca = NewCertificate(caKey.get(), "Tessaro Test CA");
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    TX509 server = NewCertificate(identity.Key.get(), "127.0.0.1");
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    // The CA's subject key identifier is added before the server's "keyid:always" authority key
    // identifier, which reads it. Both certificates are signed with the CA key, and only after all
    // extensions are in place.
    const bool ok = AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE")
        && AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        && AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash")
        && AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE")
        && AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature")
        && AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth")
        && AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        && AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always")
        && X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0 && X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        error = OpenSslError("certificate");
        return {};
    }
    TBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), ca.get());
    char *data = nullptr;
    // The PEM bytes are copied into CaPem before bio frees its memory at scope exit.
    const long size = BIO_get_mem_data(bio.get(), &data);
    identity.CaPem = QByteArray(data, size);
    identity.Certificate = std::move(server);
    return identity;
}

TServerIdentity LoadServerIdentity(const QString &certFile, const QString &keyFile, QString &error)
{
    // Both files are always read and the error is checked after both. If both reads fail, the
    // message names the key file.
    auto read = [&](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            error = QStringLiteral("cannot read %1").arg(path);
        return file.readAll();
    };
    const QByteArray certPem = read(certFile);
    const QByteArray keyPem = read(keyFile);
    if (!error.isEmpty())
        return {};
    TServerIdentity identity;
    TBio certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    TBio keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    identity.Certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    identity.Key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!identity.Certificate || !identity.Key) {
        error = OpenSslError("certificate or key file");
        return {};
    }
    return identity;
}

} // namespace tessaro::testserver
