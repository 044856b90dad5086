#include "packagecipher.h"

#include "util/codepage.h"
#include "util/fileio.h"
#include "util/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

namespace tessaro {

namespace {

constexpr char DefaultPackagePassword[] = "Pm4tWq7XbN2dJs8YhLcV3rFgK";
constexpr std::size_t Block = PackageBlockSize;
// Pieces small enough that what was read, decrypted and written stays in the core's cache
// between the three steps, and large enough that system calls do not count.
constexpr qint64 FileChunk = 128 << 10;
// Bodies from this size on are decrypted by two threads, in pieces of this size.
constexpr qint64 ParallelFrom = 1 << 20;
constexpr qint64 ParallelPiece = 256 << 10;

void XorBlock(std::uint8_t *dst, const std::uint8_t *a, const std::uint8_t *b)
{
    for (std::size_t i = 0; i < Block; ++i)
        dst[i] = a[i] ^ b[i];
}

// Keeps the last complete block and the bytes after it back, hands every earlier whole block
// to process(src, blocks, dst) and returns the bytes it wrote. Whether the held bytes are an
// ordinary block, a short CFB-8 body or a stolen tail is only known at the end of the file.
template<class Process>
std::size_t FeedHeldBack(std::array<std::uint8_t, 2 * Block> &held, std::size_t &heldSize, const std::uint8_t *p,
                         std::size_t n, std::uint8_t *out, Process process)
{
    const std::size_t total = heldSize + n;
    if (total < 2 * Block) {
        std::memcpy(held.data() + heldSize, p, n);
        heldSize += n;
        return 0;
    }
    std::size_t blocks = total / Block - 1;
    std::size_t written = 0;
    if (heldSize > 0) {
        const std::size_t fill = (Block - heldSize % Block) % Block;
        std::memcpy(held.data() + heldSize, p, fill);
        heldSize += fill;
        p += fill;
        n -= fill;
        const std::size_t fromHeld = std::min(heldSize / Block, blocks);
        written += process(held.data(), fromHeld, out);
        blocks -= fromHeld;
        heldSize -= fromHeld * Block;
        std::memmove(held.data(), held.data() + fromHeld * Block, heldSize);
    }
    if (blocks > 0) {
        written += process(p, blocks, out + written);
        p += blocks * Block;
        n -= blocks * Block;
    }
    std::memcpy(held.data() + heldSize, p, n);
    heldSize += n;
    return written;
}

} // namespace

// One AES-256 key schedule in one direction and mode; the context is reused for every call,
// which matters when a whole file goes through it. In CBC mode the context carries the chaining
// value from one call to the next.
class TAesBlock
{
public:
    TAesBlock(const TPackageKey &key, bool encrypt, const EVP_CIPHER *mode = EVP_aes_256_ecb())
        : FCtx(EVP_CIPHER_CTX_new())
    {
        if (!FCtx || EVP_CipherInit_ex(FCtx, mode, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
            throw Exception(QStringLiteral("The AES cipher could not be set up."));
        EVP_CIPHER_CTX_set_padding(FCtx, 0);
    }
    ~TAesBlock() { EVP_CIPHER_CTX_free(FCtx); }
    TAesBlock(const TAesBlock &) = delete;
    TAesBlock &operator=(const TAesBlock &) = delete;

    // Restarts the chaining from iv (CBC only); the key schedule stays.
    void SetIv(const std::uint8_t *iv)
    {
        if (EVP_CipherInit_ex(FCtx, nullptr, nullptr, nullptr, iv, -1) != 1)
            throw Exception(QStringLiteral("The AES cipher could not be set up."));
    }

    // bytes is a multiple of the block size; in and out may be the same buffer.
    void Run(const std::uint8_t *in, std::uint8_t *out, std::size_t bytes)
    {
        constexpr std::size_t MaxPiece = (INT_MAX / Block) * Block;
        while (bytes > 0) {
            const std::size_t piece = std::min(bytes, MaxPiece);
            int done = 0;
            if (EVP_CipherUpdate(FCtx, out, &done, in, static_cast<int>(piece)) != 1
                || static_cast<std::size_t>(done) != piece)
                throw Exception(QStringLiteral("The AES cipher failed."));
            in += piece;
            out += piece;
            bytes -= piece;
        }
    }

private:
    EVP_CIPHER_CTX *FCtx;
};

QString PackagePassword(const TProgramSettings &settings)
{
    return settings.Value(QLatin1String(PackagePasswordSetting), QString::fromLatin1(DefaultPackagePassword))
        .toString();
}

TPackageKey PackageKey(const QString &password)
{
    TPackageKey key {};
    if (password.size() == 16) {
        for (qsizetype i = 0; i < 16; ++i) {
            const char16_t c = password.at(i).unicode();
            key[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
            key[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        }
        return key;
    }
    const QByteArray bytes = ToAnsi(password);
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<std::size_t>(bytes.size()), digest);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = digest[i % SHA_DIGEST_LENGTH];
    return key;
}

// ---- decryption ----

TPackageDecryptor::TPackageDecryptor(const QString &password)
    : TPackageDecryptor(PackageKey(password))
{ }

TPackageDecryptor::TPackageDecryptor(const TPackageKey &key)
    : FEncrypt(std::make_unique<TAesBlock>(key, true))
    , FDecrypt(std::make_unique<TAesBlock>(key, false))
    , FCbc(std::make_unique<TAesBlock>(key, false, EVP_aes_256_cbc()))
{ }

TPackageDecryptor::~TPackageDecryptor() = default;

std::size_t TPackageDecryptor::DecryptBlocks(const std::uint8_t *src, std::size_t blocks, std::uint8_t *dst)
{
    if (blocks == 0)
        return 0;
    const std::size_t bytes = blocks * Block;
    // Taken first: src and dst may be the same buffer.
    std::memcpy(FPrev.data(), src + bytes - Block, Block);
    // One library call for the whole run: its CBC decryption works on several blocks at once,
    // which a block-by-block loop or a separate chaining pass over the output cannot.
    FCbc->Run(src, dst, bytes);
    FBodyDone += bytes;
    return bytes;
}

std::size_t TPackageDecryptor::Update(std::span<const std::uint8_t> in, std::uint8_t *out)
{
    const std::uint8_t *p = in.data();
    std::size_t n = in.size();
    if (FNonceSize < PackageNonceSize) {
        // The IV is the nonce followed by zeros; FPrev starts zeroed.
        const std::size_t take = std::min(PackageNonceSize - FNonceSize, n);
        std::memcpy(FPrev.data() + FNonceSize, p, take);
        FNonceSize += take;
        p += take;
        n -= take;
        if (FNonceSize == PackageNonceSize)
            FCbc->SetIv(FPrev.data());
    }
    if (n == 0)
        return 0;
    return FeedHeldBack(FHeld, FHeldSize, p, n, out,
                        [this](const std::uint8_t *src, std::size_t blocks, std::uint8_t *dst) {
                            return DecryptBlocks(src, blocks, dst);
                        });
}

void TPackageDecryptor::ResumeAfter(std::span<const std::uint8_t, PackageBlockSize> previous)
{
    std::memcpy(FPrev.data(), previous.data(), Block);
    FCbc->SetIv(FPrev.data());
    FNonceSize = PackageNonceSize;
    FBodyDone = Block; // not the start of the body: no short CFB-8 body here
    FHeldSize = 0;
}

std::size_t TPackageDecryptor::EndOfPart(std::uint8_t *out)
{
    if (FHeldSize % Block != 0)
        throw Exception(QStringLiteral("A part of an encrypted file must end on a block boundary."));
    const std::size_t n = DecryptBlocks(FHeld.data(), FHeldSize / Block, out);
    FHeldSize = 0;
    return n;
}

std::size_t TPackageDecryptor::Final(std::uint8_t *out)
{
    if (FNonceSize == 0)
        return 0;
    if (FBodyDone == 0 && FHeldSize == 0)
        throw EPackageError(QStringLiteral("The encrypted file is cut short: it holds %1 byte(s), but a package "
                                           "file is either empty or at least 9 bytes long.")
                                .arg(FNonceSize));
    std::uint8_t e[Block];
    if (FBodyDone == 0 && FHeldSize < Block) {
        // A short body is CFB-8: the register shifts in each cipher byte.
        std::array<std::uint8_t, Block> reg = FPrev;
        for (std::size_t i = 0; i < FHeldSize; ++i) {
            FEncrypt->Run(reg.data(), e, Block);
            const std::uint8_t c = FHeld[i];
            out[i] = e[0] ^ c;
            std::memmove(reg.data(), reg.data() + 1, Block - 1);
            reg[Block - 1] = c;
        }
        return FHeldSize;
    }
    if (FHeldSize == Block)
        return DecryptBlocks(FHeld.data(), 1, out);
    // Tail: held = Y then the first r bytes of X; both were chained on FPrev (C[n-2]).
    const std::size_t r = FHeldSize - Block;
    std::uint8_t z[Block];
    FDecrypt->Run(FHeld.data(), z, Block);
    XorBlock(z, z, FPrev.data());
    std::uint8_t x[Block];
    std::memcpy(x, FHeld.data() + Block, r);
    std::memcpy(x + r, z + r, Block - r);
    FDecrypt->Run(x, out, Block);
    XorBlock(out, out, FPrev.data());
    std::memcpy(out + Block, z, r);
    FBodyDone += FHeldSize;
    return FHeldSize;
}

// ---- encryption ----

TPackageEncryptor::TPackageEncryptor(const QString &password, std::optional<TPackageNonce> nonce)
    : FEncrypt(std::make_unique<TAesBlock>(PackageKey(password), true))
{
    if (nonce) {
        FNonce = *nonce;
    } else {
        QRandomGenerator::system()->generate(FNonce.begin(), FNonce.end());
    }
}

TPackageEncryptor::~TPackageEncryptor() = default;

void TPackageEncryptor::EncryptBlock(const std::uint8_t *src, std::uint8_t *dst)
{
    std::uint8_t x[Block];
    XorBlock(x, src, FPrev.data());
    FEncrypt->Run(x, dst, Block);
    std::memcpy(FPrev.data(), dst, Block);
}

std::size_t TPackageEncryptor::Update(std::span<const std::uint8_t> in, std::uint8_t *out)
{
    if (in.empty())
        return 0;
    std::size_t written = 0;
    if (!FStarted) {
        FStarted = true;
        std::memcpy(out, FNonce.data(), FNonce.size());
        std::memcpy(FPrev.data(), FNonce.data(), FNonce.size());
        written = FNonce.size();
    }
    written += FeedHeldBack(FHeld, FHeldSize, in.data(), in.size(), out + written,
                            [this](const std::uint8_t *src, std::size_t blocks, std::uint8_t *dst) {
                                for (std::size_t i = 0; i < blocks; ++i)
                                    EncryptBlock(src + i * Block, dst + i * Block);
                                FBodyStarted = FBodyStarted || blocks > 0;
                                return blocks * Block;
                            });
    return written;
}

std::size_t TPackageEncryptor::Final(std::uint8_t *out)
{
    if (!FStarted)
        return 0;
    if (!FBodyStarted && FHeldSize < Block) {
        std::array<std::uint8_t, Block> reg = FPrev;
        std::uint8_t e[Block];
        for (std::size_t i = 0; i < FHeldSize; ++i) {
            FEncrypt->Run(reg.data(), e, Block);
            const std::uint8_t c = e[0] ^ FHeld[i];
            out[i] = c;
            std::memmove(reg.data(), reg.data() + 1, Block - 1);
            reg[Block - 1] = c;
        }
        return FHeldSize;
    }
    if (FHeldSize == Block) {
        EncryptBlock(FHeld.data(), out);
        return Block;
    }
    // Tail of r bytes: X = AES(P[n-1] ^ C[n-2]); Y = AES((P[n] + last 16-r bytes of X) ^ C[n-2]);
    // the body ends with Y, then the first r bytes of X.
    const std::size_t r = FHeldSize - Block;
    std::uint8_t x[Block];
    XorBlock(x, FHeld.data(), FPrev.data());
    FEncrypt->Run(x, x, Block);
    std::uint8_t y[Block];
    std::memcpy(y, FHeld.data() + Block, r);
    std::memcpy(y + r, x + r, Block - r);
    XorBlock(y, y, FPrev.data());
    FEncrypt->Run(y, out, Block);
    std::memcpy(out + Block, x, r);
    return FHeldSize;
}

// ---- whole buffers and files ----

namespace {

template<class Cipher> QByteArray RunWhole(Cipher &cipher, const QByteArray &in)
{
    QByteArray out(static_cast<qsizetype>(Cipher::MaxOutput(static_cast<std::size_t>(in.size()))), '\0');
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data());
    std::size_t n = cipher.Update(
        std::span(reinterpret_cast<const std::uint8_t *>(in.constData()), static_cast<std::size_t>(in.size())), dst);
    n += cipher.Final(dst + n);
    out.truncate(static_cast<qsizetype>(n));
    return out;
}

QFile *OpenInput(QFile &in)
{
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\": %2").arg(in.fileName(), in.errorString()));
#ifdef Q_OS_UNIX
    // Read once from start to end: a larger read-ahead keeps the reads from waiting on the disk.
    posix_fadvise(in.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return &in;
}

// Opens both files of a run. The output is created (or emptied) before anything is read, as
// the maker's program does; emptying it would destroy an input that is the same file.
void OpenPair(QFile &out, QFile &in)
{
    const QFileInfo inInfo(in.fileName()), outInfo(out.fileName());
    if (inInfo.exists() && outInfo.exists() && inInfo.canonicalFilePath() == outInfo.canonicalFilePath())
        throw EInOutError(QStringLiteral("\"%1\" cannot be both the input and the output.").arg(in.fileName()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot create file \"%1\": %2").arg(out.fileName(), out.errorString()));
    OpenInput(in);
}

// Streams bytes (all that is left when negative) from in's position through cipher into out's
// position; end(out) gives the last of the output once the input part is used up.
template<class Cipher, class End> void Pump(Cipher &cipher, QFile &in, QFile &out, qint64 bytes, End end)
{
    std::vector<std::uint8_t> inBuf(FileChunk);
    std::vector<std::uint8_t> outBuf(Cipher::MaxOutput(FileChunk));
    const auto write = [&](std::size_t n) {
        if (n > 0 && !WriteAll(out, reinterpret_cast<const char *>(outBuf.data()), static_cast<qint64>(n)))
            throw EInOutError(QStringLiteral("Cannot write file \"%1\": %2").arg(out.fileName(), out.errorString()));
    };
    while (bytes != 0) {
        const qint64 want = bytes < 0 ? FileChunk : std::min(bytes, FileChunk);
        const qint64 got = in.read(reinterpret_cast<char *>(inBuf.data()), want);
        if (got < 0)
            throw EInOutError(QStringLiteral("Cannot read file \"%1\": %2").arg(in.fileName(), in.errorString()));
        if (got == 0) {
            if (bytes > 0)
                throw EInOutError(QStringLiteral("Cannot read file \"%1\": it ended early").arg(in.fileName()));
            break;
        }
        if (bytes > 0)
            bytes -= got;
        write(cipher.Update(std::span(inBuf.data(), static_cast<std::size_t>(got)), outBuf.data()));
    }
    write(end(outBuf.data()));
}

template<class Cipher> void RunFile(Cipher &cipher, const QString &outFile, const QString &inFile)
{
    QFile out(outFile), in(inFile);
    OpenPair(out, in);
    Pump(cipher, in, out, -1, [&](std::uint8_t *dst) { return cipher.Final(dst); });
}

void Seek(QFile &file, qint64 offset)
{
    if (!file.seek(offset))
        throw EInOutError(QStringLiteral("Cannot seek in file \"%1\": %2").arg(file.fileName(), file.errorString()));
}

void ReadExactly(QFile &file, std::uint8_t *data, qint64 size)
{
    const qint64 got = file.read(reinterpret_cast<char *>(data), size);
    if (got < 0)
        throw EInOutError(QStringLiteral("Cannot read file \"%1\": %2").arg(file.fileName(), file.errorString()));
    if (got != size)
        throw EInOutError(QStringLiteral("Cannot read file \"%1\": it ended early").arg(file.fileName()));
}

// Whose turn it is to write: the pieces go to the file in order.
class TWriteTurns
{
public:
    // False when a thread failed and nothing more is to be written.
    bool WaitFor(qint64 piece)
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FNext == piece || FFailed; });
        return !FFailed;
    }
    void Done(qint64 piece)
    {
        {
            std::lock_guard lock(FMutex);
            FNext = piece + 1;
        }
        FChanged.notify_all();
    }
    void Fail()
    {
        {
            std::lock_guard lock(FMutex);
            FFailed = true;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    qint64 FNext = 0;
    bool FFailed = false;
};

} // namespace

QByteArray EncryptPackageData(const QByteArray &plain, const QString &password, std::optional<TPackageNonce> nonce)
{
    TPackageEncryptor cipher(password, nonce);
    return RunWhole(cipher, plain);
}

QByteArray DecryptPackageData(const QByteArray &cipher, const QString &password)
{
    TPackageDecryptor decryptor(password);
    return RunWhole(decryptor, cipher);
}

void DecryptPackageFile(const QString &plainFile, const QString &cipherFile, const QString &password)
{
    const TPackageKey key = PackageKey(password);
    QFile out(plainFile), in(cipherFile);
    OpenPair(out, in);
    const qint64 body = in.size() - qint64(PackageNonceSize);
    if (body < ParallelFrom) {
        TPackageDecryptor cipher(key);
        Pump(cipher, in, out, -1, [&](std::uint8_t *dst) { return cipher.Final(dst); });
        return;
    }
    std::uint8_t nonce[PackageNonceSize];
    ReadExactly(in, nonce, PackageNonceSize);
    // CBC decryption of a block needs nothing but the cipher block before it, so two threads take
    // the pieces of the body in turns: one reads and decrypts its piece while the other writes.
    // The writes go in file order, one at a time, which is how the file system takes them best.
    // The last piece takes the rest of the body, so the tail rule stays with it.
    const qint64 pieces = body / ParallelPiece;
    TWriteTurns turns;
    const auto decryptPieces = [&](qint64 first, QFile &from, QFile &to) {
        TPackageDecryptor cipher(key);
        // A piece is read with the cipher block before it, which its chaining starts from.
        std::vector<std::uint8_t> inBuf(Block + 2 * ParallelPiece);
        std::uint8_t *piece = inBuf.data() + Block;
        for (qint64 k = first; k < pieces; k += 2) {
            const qint64 start = k * ParallelPiece;
            const qint64 size = k + 1 < pieces ? ParallelPiece : body - start;
            if (k == 0) {
                cipher.Update(std::span(nonce, PackageNonceSize), nullptr);
                Seek(from, qint64(PackageNonceSize));
                ReadExactly(from, inBuf.data() + Block, size);
            } else {
                Seek(from, qint64(PackageNonceSize) + start - qint64(Block));
                ReadExactly(from, inBuf.data(), Block + size);
                cipher.ResumeAfter(std::span<const std::uint8_t, Block>(inBuf.data(), Block));
            }
            // In place: a piece's plaintext is as long as the piece, and the buffer stays in the
            // core's cache between the read, the decryption and the write.
            std::size_t n = cipher.Update(std::span(piece, std::size_t(size)), piece);
            n += k + 1 < pieces ? cipher.EndOfPart(piece + n) : cipher.Final(piece + n);
            if (!turns.WaitFor(k))
                return; // the other thread failed
            Seek(to, start);
            if (!WriteAll(to, reinterpret_cast<const char *>(piece), qint64(n)))
                throw EInOutError(QStringLiteral("Cannot write file \"%1\": %2").arg(to.fileName(), to.errorString()));
            turns.Done(k);
        }
    };
    std::exception_ptr evenFailed;
    {
        std::jthread even([&] {
            try {
                QFile partIn(cipherFile), partOut(plainFile);
                OpenInput(partIn);
                // The file was created above; this handle must not empty it again.
                if (!partOut.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
                    throw EInOutError(
                        QStringLiteral("Cannot open file \"%1\": %2").arg(plainFile, partOut.errorString()));
                decryptPieces(0, partIn, partOut);
            } catch (...) {
                evenFailed = std::current_exception();
                turns.Fail();
            }
        });
        try {
            decryptPieces(1, in, out);
        } catch (...) {
            turns.Fail();
            throw;
        }
    }
    if (evenFailed)
        std::rethrow_exception(evenFailed);
}

void EncryptPackageFile(const QString &cipherFile, const QString &plainFile, const QString &password)
{
    TPackageEncryptor cipher(password);
    RunFile(cipher, cipherFile, plainFile);
}

} // namespace tessaro
