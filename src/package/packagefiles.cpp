#include "packagefiles.h"

#include "inetutils.h"
#include "packagecipher.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/programpaths.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>
#include <zip.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessaro {

namespace {

// Small enough to stay in the core's cache between reading and writing; larger pieces made the
// copies several times slower.
constexpr qint64 CopyChunk = 128 << 10;
constexpr int TempNameAttempts = 100;

QString WithSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

struct TZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct TZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using TZipArchive = std::unique_ptr<zip_t, TZipCloser>;
using TZipFile = std::unique_ptr<zip_file_t, TZipFileCloser>;

struct TMember
{
    zip_uint64_t index;
    QString path; // relative to encrypt/, '/'-separated
    bool folder;
    bool decrypted; // DecryptPackage will write a plaintext copy of it
};

constexpr const char *DecryptedExtensions[] = {".bin", ".exe", ".json"};

bool HasDecryptedExtension(const QString &name, const char *extension)
{
    return name.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
}

// What a member costs on disk once unpacked: its own bytes, plus its plaintext copy (the
// ciphertext less its nonce) when it is one that gets decrypted.
std::uint64_t UnpackedCost(std::uint64_t bytes, bool decrypted)
{
    const std::uint64_t plain = decrypted && bytes > PackageNonceSize ? bytes - PackageNonceSize : 0;
    return bytes + plain;
}

// The member's path below encrypt/, or an error for a name that could reach outside it. Both
// separators count, since archives made on Windows may use either.
QString SafeMemberPath(const QString &name)
{
    const auto refuse = [&](const char *why) {
        return EPackageError(QStringLiteral("The package holds a member with an unsafe path (%1): \"%2\"")
                                 .arg(QLatin1String(why), name));
    };
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        throw refuse("absolute path");
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        throw refuse("drive letter");
    QStringList parts;
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                throw refuse("leaves the extraction folder");
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

struct TMemberList
{
    std::vector<TMember> members;
    std::uint64_t declaredCost = 0; // by the headers' sizes, extracted and decrypted together
};

TMemberList ListMembers(zip_t *archive, std::uint64_t maxTotal)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    TMemberList list;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw EPackageError(
                QStringLiteral("The package archive is damaged: %1").arg(QString::fromUtf8(zip_strerror(archive))));
        const QString name = QString::fromUtf8(st.name);
        const QString path = SafeMemberPath(name);
        const bool folder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        if (path.isEmpty() && !folder)
            throw EPackageError(QStringLiteral("The package holds a member without a file name: \"%1\"").arg(name));
        const bool decrypted = !folder && IsDecryptedMember(path);
        if (!folder && (st.valid & ZIP_STAT_SIZE))
            list.declaredCost += UnpackedCost(st.size, decrypted);
        list.members.push_back({static_cast<zip_uint64_t>(i), path, folder, decrypted});
    }
    // The headers' sizes are only a claim; the real bytes are counted while writing too.
    if (list.declaredCost > maxTotal)
        throw EPackageError(
            QStringLiteral("The package would expand to %1 bytes with its decrypted files, more than the %2 allowed.")
                .arg(list.declaredCost)
                .arg(maxTotal));
    return list;
}

// Refuses before the first byte is written when the folder's disk cannot take what the
// package says it will become.
void CheckFreeSpace(const QString &folder, std::uint64_t needed, const TFreeSpace &freeSpace)
{
    if (!freeSpace)
        return;
    const qint64 available = freeSpace(folder);
    if (available < 0 || needed <= std::uint64_t(available))
        return;
    throw EInOutError(QStringLiteral("Недостаточно места на диске: нужно %1 байт, свободно %2 байт в папке \"%3\".")
                          .arg(needed)
                          .arg(available)
                          .arg(QDir::toNativeSeparators(folder)));
}

void ExtractMember(zip_t *archive, const TMember &member, const QString &target, std::uint64_t maxTotal,
                   std::uint64_t &total, std::vector<char> &buffer)
{
    const QString name = QString::fromUtf8(zip_get_name(archive, member.index, 0));
    TZipFile in(zip_fopen_index(archive, member.index, 0));
    if (!in)
        throw EPackageError(QStringLiteral("Cannot read \"%1\" from the package: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot create file \"%1\": %2").arg(target, out.errorString()));
    std::uint64_t written = 0;
    try {
        for (;;) {
            StopIfInterrupted();
            const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
            if (got < 0)
                throw EPackageError(QStringLiteral("The package member \"%1\" is damaged: %2")
                                        .arg(name, QString::fromUtf8(zip_file_strerror(in.get()))));
            if (got == 0)
                break;
            written += static_cast<std::uint64_t>(got);
            if (total + UnpackedCost(written, member.decrypted) > maxTotal)
                throw EPackageError(
                    QStringLiteral("The package expands to more than the %1 bytes allowed with its decrypted files "
                                   "(at \"%2\").")
                        .arg(maxTotal)
                        .arg(name));
            if (!WriteAll(out, buffer.data(), got))
                throw EInOutError(QStringLiteral("Cannot write file \"%1\": %2").arg(target, out.errorString()));
        }
    } catch (...) {
        // A half-written member is of no use to anyone.
        out.remove();
        throw;
    }
    total += UnpackedCost(written, member.decrypted);
}

} // namespace

QString ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

qint64 PackageMaxBytes(const TProgramSettings &settings)
{
    bool ok = false;
    const qint64 value = settings.Value(PackageMaxBytesKey).toLongLong(&ok);
    return ok && value > 0 ? value : DefaultPackageMaxBytes;
}

QString CopyPackageFile(const QString &source, const QString &archive, qint64 maxBytes)
{
    const QString shown = QDir::toNativeSeparators(QFileInfo(source).absoluteFilePath());
    const auto unreadable = [&](const QString &reason) {
        return EInOutError(QStringLiteral("Не удалось прочитать файл пакета %1: %2").arg(shown, reason));
    };
    QFile file;
    QString error;
    switch (OpenRegularFile(file, source, error)) {
    case TOpenFile::Opened:
        break;
    case TOpenFile::Missing:
        throw EInOutError(QStringLiteral("Файл пакета %1 не найден.").arg(shown));
    case TOpenFile::NotAFile:
        throw unreadable(QStringLiteral("это не файл."));
    case TOpenFile::Failed:
        throw unreadable(error);
    }
    if (file.size() > maxBytes)
        throw EInOutError(QStringLiteral("Файл пакета %1 слишком велик: %2 байт, допустимо не более %3 (настройка %4).")
                              .arg(shown, QString::number(file.size()), QString::number(maxBytes), PackageMaxBytesKey));
    // A ZIP archive starts with a member's local header, or, when it is empty, with its end record.
    const QByteArray signature = file.read(4);
    if (file.error() != QFileDevice::NoError)
        throw unreadable(file.errorString());
    if (signature != QByteArrayLiteral("PK\x03\x04") && signature != QByteArrayLiteral("PK\x05\x06"))
        throw EInOutError(QStringLiteral("Файл пакета %1 не является архивом ZIP.").arg(shown));
    if (!file.seek(0))
        throw unreadable(file.errorString());
    QFile::remove(archive);
    const std::optional<QString> sha256 = CopyFileHashed(file, archive);
    if (!sha256)
        throw unreadable(file.errorString());
    // A file that grew while it was copied is held to the same bound.
    if (QFileInfo(archive).size() > maxBytes) {
        QFile::remove(archive);
        throw EInOutError(QStringLiteral("Файл пакета %1 слишком велик: больше %2 байт (настройка %3).")
                              .arg(shown, QString::number(maxBytes), PackageMaxBytesKey));
    }
    return *sha256;
}

bool ReadUrlOverride(QString &address, const QString &folder)
{
    const QString dir = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    QString path = WithSlash(dir) + QLatin1String(UrlOverrideFileName);
    // An installed program's folder is the system's: there the user keeps it beside the settings.
    if (!QFileInfo(path).isFile())
        path = WithSlash(UserConfigFolder()) + QLatin1String(UrlOverrideFileName);
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\": %2").arg(path, file.errorString()));
    QByteArray line;
    for (;;) {
        const QByteArray piece = file.read(4096);
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw EInOutError(QStringLiteral("Cannot read file \"%1\": %2").arg(path, file.errorString()));
            break;
        }
        line += piece;
        const auto end = std::find_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; });
        if (end != line.end()) {
            line.truncate(end - line.begin());
            break;
        }
    }
    // An empty first line would only turn a good address into a failed download; keep the
    // address the user chose.
    if (line.isEmpty())
        return false;
    address = FromAnsi(line);
    return true;
}

QString RandomTempName()
{
    static const char *const Classes[] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"};
    static const int Sizes[] = {10, 26, 26};
    QRandomGenerator *random = QRandomGenerator::system();
    QString name;
    for (int i = 0; i < 8; ++i) {
        const int cls = random->bounded(3);
        name += QLatin1Char(Classes[cls][random->bounded(Sizes[cls])]);
    }
    return name;
}

QString TempBase()
{
    for (const char *variable : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return QDir::cleanPath(QDir::fromNativeSeparators(value));
    }
    return QDir::cleanPath(QDir::tempPath());
}

#ifdef Q_OS_UNIX
namespace {

// Each run holds a lock on a file in each of its temporary folders for as long as it lives, so
// that a later start can tell the folder of a run that was killed (the lock is free) from the
// folder of one that still works (it is held).
constexpr char OwnerLockName[] = ".owner.lock";

// The descriptors of this process's folder locks, by folder.
std::map<QString, int> &HeldFolderLocks()
{
    static std::map<QString, int> held;
    return held;
}

// Made under another name and locked before it takes its own, so that no start ever finds it
// free while its run is still setting it up.
void LockOwnFolder(const QString &folder)
{
    const QByteArray fresh = QFile::encodeName(folder + QStringLiteral(".owner.new"));
    const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return; // without it the folder is only never taken for a leftover
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::rename(fresh.constData(), QFile::encodeName(folder + QLatin1String(OwnerLockName)).constData()) != 0) {
        ::close(fd);
        ::unlink(fresh.constData());
        return;
    }
    HeldFolderLocks()[folder] = fd;
}

void ReleaseOwnFolder(const QString &folder)
{
    const auto found = HeldFolderLocks().find(WithSlash(folder));
    if (found == HeldFolderLocks().end())
        return;
    ::close(found->second);
    HeldFolderLocks().erase(found);
}

// True for a folder of ours whose run has ended: it carries a lock file (a regular file, not a
// link) that nobody holds.
bool OwnerGone(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder + QLatin1String(OwnerLockName));
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool gone = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return gone;
}

} // namespace
#endif

void RemoveLeftoverTempFolders()
{
#ifdef Q_OS_UNIX
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Za-z]{8}$"));
    const QString base = WithSlash(TempBase());
    const QDir folder(base);
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!shape.match(entry.fileName()).hasMatch() || entry.ownerId() != ::geteuid())
            continue;
        const QString path = base + entry.fileName() + QLatin1Char('/');
        if (HeldFolderLocks().count(path) == 0 && OwnerGone(path))
            QDir(path).removeRecursively(); // what cannot go now is tried again at the next start
    }
#endif
}

QString CreateTempFolder(const std::function<QString()> &nameSource)
{
    const QString base = TempBase();
    MakePath(base);
    RemoveLeftoverTempFolders();
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        const QString path = WithSlash(base) + nameSource();
#ifdef Q_OS_UNIX
        if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) == 0) {
            LockOwnFolder(path + QLatin1Char('/'));
            return path + QLatin1Char('/');
        }
        if (errno != EEXIST)
            throw EInOutError(
                QStringLiteral("Cannot create folder \"%1\": %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
#else
        if (QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return path + QLatin1Char('/');
        if (!QFileInfo::exists(path))
            throw EInOutError(QStringLiteral("Cannot create folder \"%1\".").arg(path));
#endif
    }
    throw EInOutError(QStringLiteral("Cannot find a free temporary folder name in \"%1\".").arg(base));
}

bool IsDecryptedMember(const QString &relativePath)
{
    if (relativePath.contains(QLatin1Char('/')))
        return false;
    return std::any_of(std::begin(DecryptedExtensions), std::end(DecryptedExtensions),
                       [&](const char *extension) { return HasDecryptedExtension(relativePath, extension); });
}

qint64 DiskFreeSpace(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

void ExtractPackage(const QString &tempPath, std::uint64_t maxTotal, const TFreeSpace &freeSpace,
                    const QString &shownName)
{
    const QString root = WithSlash(tempPath);
    const QString target = root + QLatin1String(PackageEncryptFolder) + QLatin1Char('/');
    const QString archivePath = root + QLatin1String(PackageArchiveName);
    int code = 0;
    TZipArchive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        throw EPackageError(QStringLiteral("Файл пакета %1 повреждён или не является архивом ZIP: %2.")
                                .arg(shownName.isEmpty() ? archivePath : shownName, ZipErrorText(code)));

    // Every name, the size bound and the free space are checked before the first byte is written.
    const TMemberList list = ListMembers(archive.get(), maxTotal);
    CheckFreeSpace(root, list.declaredCost, freeSpace);
    MakePath(target);
    std::vector<char> buffer(CopyChunk);
    std::uint64_t total = 0;
    try {
        for (const TMember &member : list.members) {
            const QString path = target + member.path;
            if (member.folder) {
                MakePath(path);
                continue;
            }
            MakePath(QFileInfo(path).path());
            ExtractMember(archive.get(), member, path, maxTotal, total, buffer);
        }
    } catch (...) {
        // Half a package is no package; what came out so far only takes space.
        QDir(target).removeRecursively();
        throw;
    }
}

void DecryptPackage(const QString &tempPath, const QString &password)
{
    const QString root = WithSlash(tempPath);
    const QDir source(root + QLatin1String(PackageEncryptFolder));
    const QFileInfoList entries
        = source.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const char *extension : DecryptedExtensions) {
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            if (!HasDecryptedExtension(name, extension))
                continue;
            StopIfInterrupted();
            const QString plain = root + name;
            DecryptPackageFile(plain, entry.filePath(), password);
            if (qstrcmp(extension, ".exe") == 0) {
                QFile file(plain);
                if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser))
                    throw EInOutError(
                        QStringLiteral("Cannot make \"%1\" executable: %2").arg(plain, file.errorString()));
            }
        }
    }
}

void RemoveTempFolder(const QString &tempPath)
{
    if (tempPath.isEmpty())
        return;
    QDir folder(tempPath);
    if (folder.exists() && !folder.removeRecursively())
        throw EInOutError(QStringLiteral("Cannot remove the temporary folder \"%1\".").arg(tempPath));
#ifdef Q_OS_UNIX
    ReleaseOwnFolder(tempPath);
#endif
    const QString archive = WithSlash(tempPath) + QLatin1String(PackageArchiveName);
    if (QFileInfo::exists(archive) && !QFile::remove(archive))
        throw EInOutError(QStringLiteral("Cannot delete file \"%1\".").arg(archive));
}

} // namespace tessaro
