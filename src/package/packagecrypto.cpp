#include "packagecrypto.h"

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

namespace tessaro {

namespace {

constexpr std::size_t Block = PackageBlockSize;
// Pieces small enough that what was read, decrypted and written stays in the core's cache
// between the three steps, and large enough that system calls do not count.
constexpr std::size_t FileChunk = 128 << 10;
// Bodies from this size on are decrypted by two threads, in pieces of this size.
constexpr std::int64_t ParallelFrom = 1 << 20;
constexpr std::int64_t ParallelPiece = 256 << 10;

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
            throw ECipherError(ECipherError::TKind::Cipher, "The AES cipher could not be set up.");
        EVP_CIPHER_CTX_set_padding(FCtx, 0);
    }
    ~TAesBlock() { EVP_CIPHER_CTX_free(FCtx); }
    TAesBlock(const TAesBlock &) = delete;
    TAesBlock &operator=(const TAesBlock &) = delete;

    // Restarts the chaining from iv (CBC only); the key schedule stays.
    void SetIv(const std::uint8_t *iv)
    {
        if (EVP_CipherInit_ex(FCtx, nullptr, nullptr, nullptr, iv, -1) != 1)
            throw ECipherError(ECipherError::TKind::Cipher, "The AES cipher could not be set up.");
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
                throw ECipherError(ECipherError::TKind::Cipher, "The AES cipher failed.");
            in += piece;
            out += piece;
            bytes -= piece;
        }
    }

private:
    EVP_CIPHER_CTX *FCtx;
};

TPackageKey PackageKeyFromUtf16(std::span<const char16_t, 16> units)
{
    TPackageKey key {};
    for (std::size_t i = 0; i < units.size(); ++i) {
        key[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        key[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return key;
}

TPackageKey PackageKeyFromAnsi(std::string_view ansi)
{
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(ansi.data()), ansi.size(), digest);
    TPackageKey key {};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = digest[i % SHA_DIGEST_LENGTH];
    return key;
}

// ---- decryption ----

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
        throw ECipherError(ECipherError::TKind::Cipher, "A part of an encrypted file must end on a block boundary.");
    const std::size_t n = DecryptBlocks(FHeld.data(), FHeldSize / Block, out);
    FHeldSize = 0;
    return n;
}

std::size_t TPackageDecryptor::Final(std::uint8_t *out)
{
    if (FNonceSize == 0)
        return 0;
    if (FBodyDone == 0 && FHeldSize == 0)
        throw ECipherError(ECipherError::TKind::Package,
                           "The encrypted file is cut short: it holds " + std::to_string(FNonceSize)
                               + " byte(s), but a package file is either empty or at least 9 bytes long.");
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

TPackageEncryptor::TPackageEncryptor(const TPackageKey &key, const TPackageNonce &nonce)
    : FEncrypt(std::make_unique<TAesBlock>(key, true))
    , FNonce(nonce)
{ }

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

// ---- files ----

namespace {

// Streams the whole input through cipher into the output, in one pass.
template<class Cipher> void Pump(ICipherFiles &files, Cipher &cipher)
{
    std::vector<std::uint8_t> inBuf(FileChunk);
    std::vector<std::uint8_t> outBuf(Cipher::MaxOutput(FileChunk));
    const std::int64_t size = files.InputSize();
    std::int64_t read = 0, written = 0;
    const auto write = [&](std::size_t n) {
        files.WriteAt(0, written, outBuf.data(), n);
        written += std::int64_t(n);
    };
    while (read < size) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(size - read, std::int64_t(FileChunk)));
        files.ReadAt(0, read, inBuf.data(), want);
        read += std::int64_t(want);
        write(cipher.Update(std::span(inBuf.data(), want), outBuf.data()));
    }
    write(cipher.Final(outBuf.data()));
}

// Whose turn it is to write: the pieces go to the file in order.
class TWriteTurns
{
public:
    // False when a thread failed and nothing more is to be written.
    bool WaitFor(std::int64_t piece)
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FNext == piece || FFailed; });
        return !FFailed;
    }
    void Done(std::int64_t piece)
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
    std::int64_t FNext = 0;
    bool FFailed = false;
};
} // namespace

void DecryptFiles(ICipherFiles &files, const TPackageKey &key)
{
    const std::int64_t body = files.InputSize() - std::int64_t(PackageNonceSize);
    if (body < ParallelFrom) {
        TPackageDecryptor cipher(key);
        Pump(files, cipher);
        return;
    }
    std::uint8_t nonce[PackageNonceSize];
    files.ReadAt(0, 0, nonce, PackageNonceSize);
    // CBC decryption of a block needs nothing but the cipher block before it, so two threads take
    // the pieces of the body in turns: one reads and decrypts its piece while the other writes.
    // The writes go in file order, one at a time, which is how the file system takes them best.
    // The last piece takes the rest of the body, so the tail rule stays with it.
    const std::int64_t pieces = body / ParallelPiece;
    TWriteTurns turns;
    const auto decryptPieces = [&](int part) {
        TPackageDecryptor cipher(key);
        // A piece is read with the cipher block before it, which its chaining starts from.
        std::vector<std::uint8_t> inBuf(Block + 2 * ParallelPiece);
        std::uint8_t *piece = inBuf.data() + Block;
        for (std::int64_t k = part; k < pieces; k += 2) {
            const std::int64_t start = k * ParallelPiece;
            const std::size_t size = std::size_t(k + 1 < pieces ? ParallelPiece : body - start);
            if (k == 0) {
                cipher.Update(std::span(nonce, PackageNonceSize), nullptr);
                files.ReadAt(part, std::int64_t(PackageNonceSize), piece, size);
            } else {
                files.ReadAt(part, std::int64_t(PackageNonceSize) + start - std::int64_t(Block), inBuf.data(),
                             Block + size);
                cipher.ResumeAfter(std::span<const std::uint8_t, Block>(inBuf.data(), Block));
            }
            // In place: a piece's plaintext is as long as the piece, and the buffer stays in the
            // core's cache between the read, the decryption and the write.
            std::size_t n = cipher.Update(std::span(piece, size), piece);
            n += k + 1 < pieces ? cipher.EndOfPart(piece + n) : cipher.Final(piece + n);
            if (!turns.WaitFor(k))
                return; // the other thread failed
            files.WriteAt(part, start, piece, n);
            turns.Done(k);
        }
    };
    std::exception_ptr otherFailed;
    {
        std::jthread other([&] {
            try {
                files.OpenPart(1);
                decryptPieces(1);
            } catch (...) {
                otherFailed = std::current_exception();
                turns.Fail();
            }
        });
        try {
            decryptPieces(0);
        } catch (...) {
            turns.Fail();
            throw;
        }
    }
    if (otherFailed)
        std::rethrow_exception(otherFailed);
}

void EncryptFiles(ICipherFiles &files, TPackageEncryptor &cipher)
{
    Pump(files, cipher);
}

} // namespace tessaro
