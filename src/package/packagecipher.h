#pragma once

// The encrypted format of package members: an 8-byte clear nonce, then a body exactly as long as
// the plaintext. AES-256 keyed from a password; CFB-8 for bodies shorter than a block, CBC for the
// rest, with the maker's own placement of the stolen bytes for a partial last block. No header,
// no length, no integrity check: a wrong password simply yields garbage of the right length.

#include "util/errors.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tessaro {

class TProgramSettings;

// Raised for package contents the program refuses: hostile or damaged archives, truncated
// member files.
class EPackageError : public Exception
{
public:
    using Exception::Exception;
};

inline constexpr std::size_t PackageNonceSize = 8;
inline constexpr std::size_t PackageBlockSize = 16;
using TPackageKey = std::array<std::uint8_t, 32>;
using TPackageNonce = std::array<std::uint8_t, PackageNonceSize>;

// Settings value that replaces the built-in password, so a changed maker's password needs no
// new build. The value is never logged or shown.
inline constexpr char PackagePasswordSetting[] = "PackagePassword";
// The password of every package file, from the setting above or the maker's value.
QString PackagePassword(const TProgramSettings &settings);

// SHA-1 of the password in the ANSI code page, repeated to 32 bytes; a password of exactly 16
// characters is taken as its 32 UTF-16LE bytes instead (the maker's cipher component does so).
TPackageKey PackageKey(const QString &password);

class TAesBlock;

// Streaming decryption. Feed the file in pieces of any size; output goes to the caller's buffer.
// Only the last complete block and the bytes after it are held back between pieces, since the
// end of the file decides how they are decrypted.
class TPackageDecryptor
{
public:
    explicit TPackageDecryptor(const QString &password);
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
    // EPackageError.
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
    // Without a nonce, one is drawn from the system's cryptographic generator.
    explicit TPackageEncryptor(const QString &password, std::optional<TPackageNonce> nonce = std::nullopt);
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

// Whole-buffer forms, for small files and tests.
QByteArray EncryptPackageData(const QByteArray &plain, const QString &password,
                              std::optional<TPackageNonce> nonce = std::nullopt);
QByteArray DecryptPackageData(const QByteArray &cipher, const QString &password);

// Decrypts cipherFile into plainFile. The plaintext file is created (or emptied) first, then
// the ciphertext is streamed through in pieces (a large file in two halves at once). Open, read and write failures
// raise EInOutError with the system's message; a truncated file raises EPackageError.
void DecryptPackageFile(const QString &plainFile, const QString &cipherFile, const QString &password);
// The maker's direction, for tessaro-pack.
void EncryptPackageFile(const QString &cipherFile, const QString &plainFile, const QString &password);

} // namespace tessaro
