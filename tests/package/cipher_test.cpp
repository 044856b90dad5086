/*
 * Checks the package cipher against a reference built from OpenSSL's AES-256 modes. An 8-byte
 * nonce is written ahead of the body, and the IV is that nonce followed by eight zero bytes. The
 * body is CFB-8 below 16 bytes, plain CBC on whole blocks, and CBC with a stolen tail otherwise.
 * The key is the UTF-16 bytes of a sixteen-character password and a stretched SHA-1 of any other.
 * Whole-buffer, streaming and file paths must all agree, and short, empty, corrupted and wrongly
 * keyed inputs have set outcomes.
 */
#include "package/packagecipher.h"
#include "testenv.h"
#include "util/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

using namespace tessaro;

namespace {

const QString Password = QStringLiteral("Pm4tWq7XbN2dJs8YhLcV3rFgK");
// A fixed nonce makes the encrypted output deterministic, so it can be compared with the reference
// byte for byte.
const TPackageNonce Nonce {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};

// A seeded generator gives each length repeatable data.
QByteArray RandomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(n, '\0');
    for (auto &c : out)
        c = static_cast<char>(gen.bounded(256));
    return out;
}

// Reference encryption straight from OpenSSL's own modes, to check our chaining against.
QByteArray Ossl(const EVP_CIPHER *mode, const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, mode, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    // Padding is off so whole-block inputs encrypt to exactly their own length, as the package
    // body needs.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // 32 spare bytes give headroom for the final call; the result is cut to what was actually
    // written.
    QByteArray out(data.size() + 32, '\0');
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(data.constData()), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(n + m);
    return out;
}

// SHA-1 gives 20 bytes, and its first 12 are appended to reach the 32 bytes an AES-256 key needs.
QByteArray Sha1Key(const QByteArray &password)
{
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(password.constData()), static_cast<size_t>(password.size()), d);
    const QByteArray digest(reinterpret_cast<const char *>(d), SHA_DIGEST_LENGTH);
    return digest + digest.left(12);
}

QByteArray NonceBytes()
{
    return QByteArray(reinterpret_cast<const char *>(Nonce.data()), Nonce.size());
}
QByteArray Iv()
{
    return NonceBytes() + QByteArray(8, '\0');
}

// The expected body for any length, built from OpenSSL's CBC and CFB-8 and the layout of the
// stolen tail: C1..C[n-2], then Y = CBC block of (P[n] + X[r..]) chained on C[n-2], then X[0..r).
QByteArray ReferenceBody(const QByteArray &key, const QByteArray &plain)
{
    const qsizetype len = plain.size();
    if (len < 16)
        return Ossl(EVP_aes_256_cfb8(), key, Iv(), plain);
    // For 33 bytes r is 1. Head is the CBC of the first 32 bytes, before is C1 and x is C2. Y
    // encrypts P[32] plus the last 15 bytes of x, chained on C1. The result is C1, Y and x's first
    // byte: 33 bytes in all.
    const qsizetype r = len % 16;
    if (r == 0)
        return Ossl(EVP_aes_256_cbc(), key, Iv(), plain);
    const QByteArray head = Ossl(EVP_aes_256_cbc(), key, Iv(), plain.left(len - r));
    const QByteArray x = head.right(16);
    const QByteArray before = head.left(head.size() - 16);
    // With only one whole block there is no earlier ciphertext, so Y chains on the IV itself.
    const QByteArray chain = before.isEmpty() ? Iv() : before.right(16);
    const QByteArray y = Ossl(EVP_aes_256_cbc(), key, chain, plain.right(r) + x.mid(r));
    return before + y + x.left(r);
}

} // namespace

// Every non-empty input grows by exactly the 8-byte nonce, with no padding; empty input stays
// empty.
TEST(PackageCipher, LengthsAndRoundTrips)
{
    const struct
    {
        qsizetype plain;
        qsizetype encrypted;
    } cases[] = {{0, 0},   {1, 9},   {15, 23}, {16, 24},     {17, 25},    {31, 39},
                 {32, 40}, {33, 41}, {47, 55}, {1024, 1032}, {4099, 4107}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        const QByteArray plain = RandomBytes(c.plain, static_cast<quint32>(c.plain) + 1);
        const QByteArray encrypted = EncryptPackageData(plain, Password);
        EXPECT_EQ(encrypted.size(), c.encrypted);
        EXPECT_EQ(DecryptPackageData(encrypted, Password), plain);
    }
}

TEST(PackageCipher, KnownAnswersFromOpenSslModes)
{
    // This password is not sixteen characters long, so its key is the stretched SHA-1 of its
    // Latin-1 bytes.
    const QByteArray key = Sha1Key(Password.toLatin1());
    const TPackageKey derived = PackageKey(Password);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(derived.data()), 32), key);
    for (qsizetype len : {1, 5, 15, 16, 17, 31, 32, 33, 47, 48, 100}) {
        SCOPED_TRACE(len);
        const QByteArray plain = RandomBytes(len, 77);
        const QByteArray expected = NonceBytes() + ReferenceBody(key, plain);
        ASSERT_EQ(expected.size(), len + 8);
        // Comparing hex strings makes a mismatch readable in the test output.
        EXPECT_EQ(EncryptPackageData(plain, Password, Nonce).toHex(), expected.toHex());
        EXPECT_EQ(DecryptPackageData(expected, Password), plain);
    }
}

TEST(PackageCipher, SixteenCharacterPasswordIsUsedAsUtf16Bytes)
{
    const QString password = QStringLiteral("0123456789abcdЯ!");
    // The UTF-16 path is taken at sixteen characters, so the length is checked before the key is
    // compared.
    ASSERT_EQ(password.size(), 16);
    QByteArray key;
    for (QChar c : password)
        key += static_cast<char>(c.unicode() & 0xFF), key += static_cast<char>(c.unicode() >> 8);
    const TPackageKey derived = PackageKey(password);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(derived.data()), 32), key);

    const QByteArray plain = RandomBytes(40, 5);
    EXPECT_EQ(EncryptPackageData(plain, password, Nonce), NonceBytes() + ReferenceBody(key, plain));
    // Other lengths go through SHA-1 of the ANSI bytes, Cyrillic included.
    const TPackageKey hashed = PackageKey(QStringLiteral("пароль"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(hashed.data()), 32),
              Sha1Key(QByteArray("\xEF\xE0\xF0\xEE\xEB\xFC")));
}

// Feeds data through a cipher in pieces of the given size.
template<class Cipher> QByteArray Piecewise(Cipher &cipher, const QByteArray &data, std::size_t piece)
{
    QByteArray result;
    std::vector<std::uint8_t> out(Cipher::MaxOutput(piece));
    const auto *src = reinterpret_cast<const std::uint8_t *>(data.constData());
    for (qsizetype at = 0; at < data.size(); at += static_cast<qsizetype>(piece)) {
        const std::size_t n = std::min<std::size_t>(piece, static_cast<std::size_t>(data.size() - at));
        const std::size_t got = cipher.Update(std::span(src + at, n), out.data());
        result.append(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(got));
    }
    result.append(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(cipher.Final(out.data())));
    return result;
}

TEST(PackageCipher, PiecewiseStreamingMatchesWholeBuffer)
{
    // 1007 bytes leave a 15-byte partial block, so the stolen tail is exercised; piece sizes sit
    // around the 8-byte nonce and the 16-byte block.
    const QByteArray plain = RandomBytes(1000 + 7, 9);
    const QByteArray whole = EncryptPackageData(plain, Password, Nonce);
    for (std::size_t piece : {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100}) {
        SCOPED_TRACE(piece);
        TPackageEncryptor enc(PackageKey(Password), Nonce);
        EXPECT_EQ(Piecewise(enc, plain, piece), whole);
        // The decryptor takes no nonce; it reads it from the first 8 bytes of the stream.
        TPackageDecryptor dec(PackageKey(Password));
        EXPECT_EQ(Piecewise(dec, whole, piece), plain);
    }
}

TEST(PackageCipher, NonceIsRandomAndOnlyChangesFirstBlock)
{
    const QByteArray plain = RandomBytes(100, 3);
    const QByteArray a = EncryptPackageData(plain, Password);
    const QByteArray b = EncryptPackageData(plain, Password);
    // Without a fixed nonce, two encryptions of the same data differ in their nonce prefix, and
    // either one decrypts.
    EXPECT_NE(a.left(8), b.left(8));
    EXPECT_EQ(DecryptPackageData(b, Password), plain);

    // Every length is at least 32, so the first block is an ordinary CBC block ahead of any stolen
    // tail. Flipping byte 3 of the nonce alters the IV and therefore only the first 16 plaintext
    // bytes.
    for (qsizetype len : {32, 33, 48, 100}) {
        SCOPED_TRACE(len);
        QByteArray changed = EncryptPackageData(plain.left(len), Password);
        changed[3] = static_cast<char>(changed[3] ^ 0x5A);
        const QByteArray out = DecryptPackageData(changed, Password);
        ASSERT_EQ(out.size(), len);
        EXPECT_NE(out.left(16), plain.left(16));
        EXPECT_EQ(out.mid(16), plain.mid(16, len - 16));
    }
}

// A wrong key is not detected: the output keeps the length but differs from the plaintext.
TEST(PackageCipher, WrongPasswordGivesSameLengthWithoutError)
{
    const QByteArray plain = RandomBytes(45, 4);
    const QByteArray out = DecryptPackageData(EncryptPackageData(plain, Password), QStringLiteral("other"));
    EXPECT_EQ(out.size(), plain.size());
    EXPECT_NE(out, plain);
}

TEST(PackageCipher, FileOfOneToEightBytesIsRefusedAndLeavesEmptyPlaintext)
{
    const QString dir = test::NewTempDir();
    // Lengths 1 to 8 hold at most the nonce and no body, and are refused, whereas an empty input
    // decrypts to nothing.
    for (int len = 1; len <= 8; ++len) {
        SCOPED_TRACE(len);
        EXPECT_THROW(DecryptPackageData(QByteArray(len, 'x'), Password), EPackageError);
        const QString in = dir + QStringLiteral("/short.bin");
        const QString out = dir + QStringLiteral("/plain.bin");
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(len, 'x'));
        f.close();
        // The output is pre-filled so the test can see that a failed decryption leaves it empty
        // rather than stale.
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("stale");
        old.close();
        try {
            DecryptPackageFile(out, in, Password);
            ADD_FAILURE() << "no error";
        } catch (const EPackageError &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("cut short"))) << e.what();
        }
        EXPECT_EQ(QFileInfo(out).size(), 0);
    }
    EXPECT_TRUE(DecryptPackageData(QByteArray(), Password).isEmpty());
}

TEST(PackageCipher, FilesRoundTripAcrossReadPieces)
{
    const QString dir = test::NewTempDir();
    // Larger than one read piece, with a partial last block.
    const QByteArray plain = RandomBytes((3 << 20) + 5, 8);
    QFile f(dir + QStringLiteral("/plain"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(plain);
    f.close();
    EncryptPackageFile(dir + QStringLiteral("/enc"), dir + QStringLiteral("/plain"), Password);
    // File encryption also grows the data by only the nonce.
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/enc")).size(), plain.size() + 8);
    DecryptPackageFile(dir + QStringLiteral("/back"), dir + QStringLiteral("/enc"), Password);
    QFile back(dir + QStringLiteral("/back"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == plain);

    // A missing ciphertext is an I/O error, after the plaintext file was created.
    EXPECT_THROW(DecryptPackageFile(dir + QStringLiteral("/made"), dir + QStringLiteral("/missing"), Password),
                 EInOutError);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/made")));
    // An output inside a missing directory cannot be created and also throws EInOutError.
    EXPECT_THROW(DecryptPackageFile(dir + QStringLiteral("/no/such/dir/x"), dir + QStringLiteral("/enc"), Password),
                 EInOutError);
    // Decrypting a file onto itself is refused before it is emptied.
    EXPECT_THROW(DecryptPackageFile(dir + QStringLiteral("/enc"), dir + QStringLiteral("/./enc"), Password),
                 EInOutError);
    // The ciphertext keeps its full size, so it was not truncated.
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/enc")).size(), plain.size() + 8);
}

// Large files are decrypted by two threads taking pieces in turns; whatever the length (a piece
// boundary, just past one, a stolen tail), the result must be the plaintext of a body built from
// OpenSSL's own modes, the tail rule included.
TEST(PackageCipher, LargeFilesDecryptToTheReferenceWhereverTheySplit)
{
    const QString dir = test::NewTempDir();
    const QByteArray key = Sha1Key(Password.toLatin1());
    // Sizes cover an exact 1 MiB, remainders of 1, 15 and 7 bytes past a 1 MiB boundary, and a
    // whole-block size past 3 MiB.
    for (const qsizetype size : {qsizetype(1 << 20), qsizetype((1 << 20) + 1), qsizetype((1 << 20) + 15),
                                 qsizetype((1 << 20) + 16 + 7), qsizetype((3 << 20) + 32)}) {
        SCOPED_TRACE(size);
        const QByteArray plain = RandomBytes(size, quint32(size));
        QFile enc(dir + QStringLiteral("/enc"));
        ASSERT_TRUE(enc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The ciphertext comes from the reference rather than EncryptPackageFile, so the
        // decryption path is checked on its own.
        enc.write(NonceBytes() + ReferenceBody(key, plain));
        enc.close();
        DecryptPackageFile(dir + QStringLiteral("/back"), dir + QStringLiteral("/enc"), Password);
        QFile back(dir + QStringLiteral("/back"));
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        const QByteArray got = back.readAll();
        ASSERT_EQ(got.size(), plain.size());
        EXPECT_TRUE(got == plain);
    }
}

TEST(PackageCipher, PasswordComesFromSettingWithMakersDefault)
{
    // This is the store PackagePassword reads, as the checks below show.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrona"),
                       QStringLiteral("Tessaro"));
    // With the key removed, the built-in default password is expected.
    settings.remove(QLatin1String(PackagePasswordSetting));
    settings.sync();
    // program is built before the value changes and still reports the new one, so the password is
    // read at call time.
    const TProgramSettings program;
    EXPECT_EQ(PackagePassword(program), Password);
    settings.setValue(QLatin1String(PackagePasswordSetting), QStringLiteral("changed"));
    settings.sync();
    EXPECT_EQ(PackagePassword(program), QStringLiteral("changed"));
    // Removed again so later tests see the default.
    settings.remove(QLatin1String(PackagePasswordSetting));
    settings.sync();
}
