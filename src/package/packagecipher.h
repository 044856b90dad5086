#pragma once

// The package cipher for the rest of the program: the password and its setting, whole buffers,
// and files by name, with the program's own errors. The format itself is in packagecrypto.h.

#include "packagecrypto.h"
#include "util/errors.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tessaro {

class TProgramSettings;

// Raised for package contents the program refuses: hostile or damaged archives, truncated
// member files.
class EPackageError : public Exception
{
public:
    using Exception::Exception;
};

// Settings value that replaces the built-in password, so a changed maker's password needs no
// new build. The value is never logged or shown.
inline constexpr char PackagePasswordSetting[] = "PackagePassword";
// The password of every package file, from the setting above or the maker's value.
QString PackagePassword(const TProgramSettings &settings);

// SHA-1 of the password in the ANSI code page, repeated to 32 bytes; a password of exactly 16
// characters is taken as its 32 UTF-16LE bytes instead (the maker's cipher component does so).
TPackageKey PackageKey(const QString &password);
// A nonce from the system's cryptographic generator.
TPackageNonce RandomPackageNonce();

// Whole-buffer forms, for small files and tests. A file the format cannot have produced raises
// EPackageError.
QByteArray EncryptPackageData(const QByteArray &plain, const QString &password,
                              std::optional<TPackageNonce> nonce = std::nullopt);
QByteArray DecryptPackageData(const QByteArray &cipher, const QString &password);

// Decrypts cipherFile into plainFile. The plaintext file is created (or emptied) first, then
// the ciphertext is streamed through in pieces (a large file in two parts at once). Open, read
// and write failures raise EInOutError with the system's message; a truncated file raises
// EPackageError.
void DecryptPackageFile(const QString &plainFile, const QString &cipherFile, const QString &password);
// The maker's direction, for tessaro-pack.
void EncryptPackageFile(const QString &cipherFile, const QString &plainFile, const QString &password);

} // namespace tessaro
