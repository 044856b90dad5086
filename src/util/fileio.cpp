/*
 * Wraps file work on paths users give: bounded reading, writing that continues after short writes,
 * folder creation, and copy and rename through std::filesystem with error texts. Opening for read
 * or append refuses anything but a regular file. On Unix raw descriptors are used, so the file
 * type is checked on the opened descriptor before a QFile takes it over; elsewhere QFileInfo
 * checks and QSaveFile are used. WriteUserFile replaces a file by writing a temporary beside it
 * and renaming that over the name.
 */
#include "fileio.h"

#include "errors.h"
#include "sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaro {

QByteArray ReadAtMost(QIODevice &device, qint64 limit)
{
    constexpr qint64 Chunk = 64 * 1024;
    QByteArray bytes;
    // Only random-access devices report a usable remaining size; the clamp keeps the reservation
    // between zero and the limit.
    if (!device.isSequential())
        bytes.reserve(qsizetype(std::clamp(device.size() - device.pos(), qint64(0), limit)));
    while (bytes.size() < limit) {
        // Each read asks for at most 64 KiB and never more than is still allowed, so the result
        // never exceeds limit.
        const QByteArray part = device.read(std::min(Chunk, limit - bytes.size()));
        // An empty read ends the loop, both at the end of the data and on error; the caller gets
        // what was read so far.
        if (part.isEmpty())
            break;
        bytes += part;
    }
    return bytes;
}

bool WriteAll(QFileDevice &file, const char *data, qint64 size)
{
    // Counts zero-byte writes over the whole call; the second one makes it give up.
    int idle = 0;
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written < 0)
            return false;
        // A write that moves nothing and says nothing twice in a row will not get further.
        if (written == 0 && ++idle > 1)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

namespace {

std::filesystem::path NativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    // The path is encoded as Qt encodes file names for the system; on Windows it goes through wide
    // characters instead.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

void MakePath(const QString &folder)
{
    const std::filesystem::path path = NativePath(folder);
    std::error_code error;
    // create_directories reports no error when the folder already exists, so only a real failure
    // throws.
    std::filesystem::create_directories(path, error);
    if (error)
        throw EInOutError(QStringLiteral("Cannot create folder \"%1\": %2")
                              .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
}

bool CopyWholeFile(const QString &from, const QString &to, QString &error)
{
    std::error_code code;
    // copy_file without options fails when the target already exists, so nothing is overwritten
    // here. "not copied" covers a false result that comes with no error code.
    if (std::filesystem::copy_file(NativePath(from), NativePath(to), code))
        return true;
    error = QString::fromLocal8Bit(code ? code.message().c_str() : "not copied");
    return false;
}

bool ReplaceFile(const QString &from, const QString &to, QString &error)
{
    std::error_code code;
    std::filesystem::rename(NativePath(from), NativePath(to), code);
    if (!code)
        return true;
    error = QString::fromLocal8Bit(code.message().c_str());
    return false;
}

TOpenFile OpenRegularFile(QFile &file, const QString &path, QString &error)
{
#ifdef Q_OS_UNIX
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        // Only ENOENT means Missing; any other open failure, such as a permission error, is Failed
        // with the system text.
        return errno == ENOENT ? TOpenFile::Missing : TOpenFile::Failed;
    }
    struct stat status
    {
    };
    // The type is checked on the descriptor that was opened, not on the name, so what was checked
    // is what gets read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return TOpenFile::NotAFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode served only the open and is cleared before QFile takes the descriptor; on
    // any failure here the descriptor is closed.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return TOpenFile::Failed;
    }
    return TOpenFile::Opened;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return TOpenFile::Missing;
    if (!info.isFile())
        return TOpenFile::NotAFile;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return TOpenFile::Failed;
    }
    return TOpenFile::Opened;
#endif
}

namespace {

QString SystemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString NotAFileReason(const char *kind)
{
    return QStringLiteral("the name is %1, not a regular file; nothing is written there").arg(QLatin1String(kind));
}

#ifdef Q_OS_UNIX
enum class TNameState { Regular, Missing, Refused };

// What stands at a name the user gave for writing, without following a symbolic link there.
// Refused (or an lstat failure), with the reason in error, for anything but a regular file.
TNameState InspectName(const QByteArray &path, struct stat &status, QString &error)
{
    // lstat does not follow links, so a symbolic link is judged as a link and refused, not by its
    // target.
    if (::lstat(path.constData(), &status) != 0) {
        if (errno == ENOENT)
            return TNameState::Missing;
        error = SystemReason(errno);
        return TNameState::Refused;
    }
    if (S_ISREG(status.st_mode))
        return TNameState::Regular;
    const mode_t mode = status.st_mode;
    error = NotAFileReason(S_ISLNK(mode)                        ? "a symbolic link"
                               : S_ISFIFO(mode)                 ? "a FIFO"
                               : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                               : S_ISDIR(mode)                  ? "a folder"
                               : S_ISSOCK(mode)                 ? "a socket"
                                                                : "something else");
    return TNameState::Refused;
}

// Retries after EINTR and continues after short writes. A write of zero bytes is reported as EIO,
// so the caller's errno-based message still has a reason.
bool WriteFd(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
#endif

} // namespace

bool WriteUserFile(const QString &path, const QByteArray &data, QString &error)
{
#ifdef Q_OS_UNIX
    const QByteArray target = QFile::encodeName(path);
    struct stat status
    {
    };
    // Anything at the name but a regular file is refused, with its reason, before any temporary
    // file is made.
    const TNameState state = InspectName(target, status, error);
    if (state == TNameState::Refused)
        return false;
    // The new content goes into a file of its own beside the target (same file system, so the
    // rename is one step), made with O_EXCL so no name planted there is followed.
    const mode_t mode = state == TNameState::Regular ? (status.st_mode & 0777) : 0666;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // A random base-36 suffix, tried up to 100 times; only EEXIST leads to another name, and
        // any other error stops the loop with errno kept for the message.
        temporary = target + ".tmp" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        do
            fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = SystemReason(errno);
        return false;
    }
    // Closes and removes the temporary so no stray file is left. The error code is taken as an
    // argument because errno is read at the call, before close and unlink can change it.
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        error = SystemReason(code);
        return false;
    };
    // fsync puts the data on disk before the rename makes the name point at it.
    if (!WriteFd(fd, data.constData(), data.size()) || ::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        // errno is saved before unlink can overwrite it.
        const int code = errno;
        ::unlink(temporary.constData());
        error = SystemReason(code);
        return false;
    }
    // Looked at again just before the rename, which replaces a name and never writes through it:
    // what appeared there meanwhile is refused as well.
    const bool refused = InspectName(target, status, error) == TNameState::Refused;
    // When refused, InspectName has already set the reason; when the rename fails, errno gives it.
    // The temporary is removed in both cases.
    if (refused || ::rename(temporary.constData(), target.constData()) != 0) {
        if (!refused)
            error = SystemReason(errno);
        ::unlink(temporary.constData());
        return false;
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return error = NotAFileReason("a symbolic link"), false;
    if (info.exists() && !info.isFile())
        return error = NotAFileReason(info.isDir() ? "a folder" : "a device"), false;
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !WriteAll(file, data.constData(), data.size()) || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
#endif
}

TOpenFile OpenUserFileForAppend(QFile &file, const QString &path, QString &error)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    // A device is not even opened: opening one may act on it.
    if (InspectName(name, status, error) == TNameState::Refused)
        return TOpenFile::NotAFile;
    // O_NOFOLLOW and O_NONBLOCK: a link or FIFO put there since is neither followed nor waited on.
    int fd;
    do
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno == ELOOP ? NotAFileReason("a symbolic link") : SystemReason(errno);
        // ELOOP is O_NOFOLLOW meeting a link; it, EISDIR and ENXIO are reported as NotAFile, and
        // every other error as Failed.
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? TOpenFile::NotAFile : TOpenFile::Failed;
    }
    // Checked again on the descriptor, since the name may have changed between lstat and open.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = NotAFileReason("something else");
        return TOpenFile::NotAFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        error = SystemReason(errno);
        ::close(fd);
        return TOpenFile::Failed;
    }
    return TOpenFile::Opened;
#else
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        error = NotAFileReason(info.isSymLink() ? "a symbolic link" : info.isDir() ? "a folder" : "a device");
        return TOpenFile::NotAFile;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite)) {
        error = file.errorString();
        return TOpenFile::Failed;
    }
    return TOpenFile::Opened;
#endif
}

QString FileSha256(const QString &path)
{
    QFile file(path);
    // An empty string means the file could not be opened or a read failed.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TSha256 hash;
    // A 1 MiB buffer left uninitialized, since each read overwrites it and only the got bytes are
    // hashed.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return {};
        if (got == 0)
            return hash.HexResult();
        hash.AddData(QByteArrayView(buffer.constData(), got));
    }
}

} // namespace tessaro
