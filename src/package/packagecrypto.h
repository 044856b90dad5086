#pragma once

// The encrypted format of package members: an 8-byte clear nonce, then a body exactly as long as
// the plaintext. AES-256 keyed from a password; CFB-8 for bodies shorter than a block, CBC for the
// rest, with the maker's own placement of the stolen bytes for a partial last block. No header,
// no length, no integrity check: a wrong password simply yields garbage of the right length.
//
// This part needs nothing but OpenSSL and the standard library: the format stays apart from how
// the program finds, names and reports its files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaro {

inline constexpr std::size_t PackageNonceSize = 8;
inline constexpr std::size_t PackageBlockSize = 16;
using TPackageKey = std::array<std::uint8_t, 32>;
using TPackageNonce = std::array<std::uint8_t, PackageNonceSize>;

// A failure of the cipher itself, or a file the format cannot have produced (TKind::Package).
class ECipherError : public std::runtime_error
{
public:
    enum class TKind { Cipher, Package };
    ECipherError(TKind kind, const std::string &what)
        : std::runtime_error(what)
        , FKind(kind)
    { }
    TKind Kind() const { return FKind; }

private:
    TKind FKind;
};

// The key of a password of exactly 16 UTF-16 units: those 32 bytes, little-endian (the maker's
// cipher component does so).
TPackageKey PackageKeyFromUtf16(std::span<const char16_t, 16> units);
// The key of any other password: SHA-1 of its bytes in the ANSI code page, repeated to 32 bytes.
TPackageKey PackageKeyFromAnsi(std::string_view ansi);

class TAesBlock;

// Streaming decryption. Feed the file in pieces of any size; output goes to the caller's buffer.
// Only the last complete block and the bytes after it are held back between pieces, since the
// end of the file decides how they are decrypted.
class TPackageDecryptor
{
public:
    explicit TPackageDecryptor(const TPackageKey &key);
    ~TPackageDecryptor();
    TPackageDecryptor(const TPackageDecryptor &) = delete;
    TPackageDecryptor &operator=(const TPackageDecryptor &) = delete;

    // Largest output one Update of n input bytes can produce.
    static std::size_t MaxOutput(std::size_t n) { return n + 2 * PackageBlockSize; }
    // Decrypts what can be decrypted so far into out (at least MaxOutput(in.size()) bytes) and
    // returns the number of bytes written. out must not overlap in, except that the first call of
    // a part (after the nonce or ResumeAfter) may decrypt in place: out == in.data().
    std::size_t Update(std::span<const std::uint8_t> in, std::uint8_t *out);
    // Ends the file: writes the held-back plaintext (at most 31 bytes) into out and returns its
    // length. A file of 1 to 8 bytes cannot have been produced by the format and raises
    // ECipherError of TKind::Package.
    std::size_t Final(std::uint8_t *out);

    // For decrypting one file in parts at once. A part after the first starts on a block
    // boundary of the body and chains on the cipher block before it; a part before the last
    // ends with EndOfPart instead of Final, since its held-back blocks are ordinary ones.
    void ResumeAfter(std::span<const std::uint8_t, PackageBlockSize> previous);
    std::size_t EndOfPart(std::uint8_t *out);

private:
    std::size_t DecryptBlocks(const std::uint8_t *src, std::size_t blocks, std::uint8_t *dst);

    std::unique_ptr<TAesBlock> FEncrypt;
    std::unique_ptr<TAesBlock> FDecrypt;
    std::unique_ptr<TAesBlock> FCbc; // whole blocks; chains on FPrev by itself
    std::array<std::uint8_t, PackageBlockSize> FPrev {}; // last cipher block consumed (IV at start)
    std::array<std::uint8_t, 2 * PackageBlockSize> FHeld {};
    std::size_t FHeldSize = 0;
    std::size_t FNonceSize = 0;
    std::uint64_t FBodyDone = 0; // body bytes already turned into plaintext
};

// Streaming encryption, the maker's direction. The nonce is written with the first plaintext
// byte, so an empty plaintext gives an empty file.
class TPackageEncryptor
{
public:
    TPackageEncryptor(const TPackageKey &key, const TPackageNonce &nonce);
    ~TPackageEncryptor();
    TPackageEncryptor(const TPackageEncryptor &) = delete;
    TPackageEncryptor &operator=(const TPackageEncryptor &) = delete;

    static std::size_t MaxOutput(std::size_t n) { return n + 2 * PackageBlockSize + PackageNonceSize; }
    std::size_t Update(std::span<const std::uint8_t> in, std::uint8_t *out);
    std::size_t Final(std::uint8_t *out);

private:
    void EncryptBlock(const std::uint8_t *src, std::uint8_t *dst);

    std::unique_ptr<TAesBlock> FEncrypt;
    TPackageNonce FNonce {};
    bool FStarted = false;
    bool FBodyStarted = false; // whole blocks were emitted, so the body is not a short CFB-8 one
    std::array<std::uint8_t, PackageBlockSize> FPrev {};
    std::array<std::uint8_t, 2 * PackageBlockSize> FHeld {};
    std::size_t FHeldSize = 0;
};

// The two files of one run, read and written by position. A run may go in two parts at once,
// each on its own thread with its own handles; part 0 is the caller's thread. Failures raise
// whatever the caller's program raises for them.
class ICipherFiles
{
public:
    virtual ~ICipherFiles() = default;
    virtual std::int64_t InputSize() = 0;
    // Opens the handles of a part after the first, on that part's thread.
    virtual void OpenPart(int part) = 0;
    // Exactly size bytes from offset; a file that ends before raises.
    virtual void ReadAt(int part, std::int64_t offset, std::uint8_t *data, std::size_t size) = 0;
    virtual void WriteAt(int part, std::int64_t offset, const std::uint8_t *data, std::size_t size) = 0;
};

// Decrypts the input into the output: a small file in one pass, a large one in two parts at once.
void DecryptFiles(ICipherFiles &files, const TPackageKey &key);
// Encrypts the input into the output in one pass.
void EncryptFiles(ICipherFiles &files, TPackageEncryptor &cipher);

} // namespace tessaro
