#include "fileio.h"

#include "errors.h"
#include "sha256.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaro {

bool WriteAll(QFileDevice &file, const char *data, qint64 size)
{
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
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

void MakePath(const QString &folder)
{
    const std::filesystem::path path = NativePath(folder);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw EInOutError(QStringLiteral("Cannot create folder \"%1\": %2")
                              .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
}

bool CopyWholeFile(const QString &from, const QString &to, QString &error)
{
    std::error_code code;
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
        return errno == ENOENT ? TOpenFile::Missing : TOpenFile::Failed;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return TOpenFile::NotAFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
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

QString FileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TSha256 hash;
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
