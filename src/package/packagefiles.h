#pragma once

// Laying a downloaded package out in the per-run temporary folder: the address override, the
// folder itself, extraction of the archive into "encrypt/" and decryption of its members.

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

namespace tessaro {

inline constexpr char PackageArchiveName[] = "arhive.zip";
inline constexpr char PackageEncryptFolder[] = "encrypt";
inline constexpr char UrlOverrideFileName[] = "url.txt";

// Generous bound on what one package may cost on disk once unpacked, its extracted members and
// their decrypted copies together (real firmware packages are a few MiB); a hostile archive
// cannot fill the disk beyond it.
inline constexpr std::uint64_t MaxExtractedSize = std::uint64_t(2) << 30;

// Free bytes for the user on the disk that holds folder, or -1 when the system cannot tell.
qint64 DiskFreeSpace(const QString &folder);
using TFreeSpace = std::function<qint64(const QString &folder)>;

// Replaces address with the first line of "url.txt" in folder (default: the executable's
// folder), else in the user's config folder (UserConfigFolder), and returns true. Without the file, or when its first
// line is empty, the address is kept and the result is false. The file is read in the ANSI code page; read errors
// raise.
bool ReadUrlOverride(QString &address, const QString &folder = QString());

class TProgramSettings;

// The largest package file taken from disk: the "Limits/PackageMaxBytes" setting when it holds a
// positive number, else 2 GiB (real packages are a few MiB).
inline const QString PackageMaxBytesKey = QStringLiteral("Limits/PackageMaxBytes");
inline constexpr qint64 DefaultPackageMaxBytes = qint64(2) << 30;
qint64 PackageMaxBytes(const TProgramSettings &settings);

// Copies a package file the user named (a stick, a local catalogue's entry) to archive and returns
// the copy's SHA-256 (lower-case hex). What can be told without copying is checked first, on the
// file as opened, so that neither a FIFO nor a device can block the run and nothing large is
// copied in vain: it must be a regular file, at most maxBytes long, starting with a ZIP signature.
// Raises EInOutError with a message naming the user's file otherwise, or when it cannot be read;
// an interrupt (StopIfInterrupted) stops the copy with EAbort. A failed copy leaves no archive.
QString CopyPackageFile(const QString &source, const QString &archive, qint64 maxBytes = DefaultPackageMaxBytes);

// Eight characters, each from digits, capitals or small letters (a class first, then a
// character of it, each with equal chance), from the system's cryptographic generator.
QString RandomTempName();

// The folder temporary files go under: TEMP, else TMPDIR, else the system's temporary folder.
QString TempBase();

// Removes the temporary folders below TempBase() that runs of this user left when they were killed:
// only those whose run has ended, never the folder of a run that still works.
void RemoveLeftoverTempFolders();

// Creates a new temporary folder below TempBase() (with missing parents), exclusively and
// readable only by the user, and returns its path ending with "/". A clashing name is drawn
// again from nameSource (up to 100 times). Raises EInOutError when no folder can be made.
QString CreateTempFolder(const std::function<QString()> &nameSource = RandomTempName);

// Extracts tempPath + "arhive.zip" into tempPath + "encrypt/", keeping members' relative
// paths. Before anything is written: every name is checked (absolute paths, drive letters and
// ".." are refused with EPackageError), the sizes the archive declares, counting each member
// DecryptPackage will decrypt twice (ciphertext and plaintext), must stay within maxTotal
// (EPackageError), and freeSpace(tempPath) must hold them (EInOutError "Недостаточно места на
// диске: ..." naming what is needed, what is free and the folder). While writing, the real bytes
// are counted the same way, so extraction and the decryption after it together never write more
// than maxTotal. A file that is not a ZIP or is damaged raises EPackageError; a write error
// raises EInOutError with the file and the system's reason. On any failure the "encrypt" folder
// is removed again. An archive that cannot be opened is named by shownName (the user's file or
// the address it came from) when one is given. An interrupt stops the extraction with EAbort.
void ExtractPackage(const QString &tempPath, std::uint64_t maxTotal = MaxExtractedSize,
                    const TFreeSpace &freeSpace = DiskFreeSpace, const QString &shownName = {});

// True for the members DecryptPackage decrypts: top-level names ending in ".bin", ".exe" or
// ".json" in any letter case.
bool IsDecryptedMember(const QString &relativePath);

// Decrypts the top-level "*.bin", then "*.exe", then "*.json" files of tempPath + "encrypt/"
// (extension in any letter case, names in sorted order) into tempPath under the same names.
// A decrypted ".exe" becomes executable by its owner. An interrupt stops it with EAbort.
void DecryptPackage(const QString &tempPath, const QString &password);

// libzip's text for one of its error codes (as zip_open reports them).
QString ZipErrorText(int code);

// Deletes the temporary folder with everything in it, then tempPath + "arhive.zip" if it is
// still there. An empty path does nothing. Raises EInOutError when something stays behind.
void RemoveTempFolder(const QString &tempPath);

} // namespace tessaro
