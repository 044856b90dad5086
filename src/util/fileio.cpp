#include "fileio.h"

#include "errors.h"
#include "sha256.h"

#include <QFile>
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

bool OpenRegularFile(QFile &file, const QString &path, QString &error)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; it is cleared once the
    // file is known to be regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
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
