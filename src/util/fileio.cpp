#include "fileio.h"

#include "errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <filesystem>
#include <system_error>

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

void MakePath(const QString &folder)
{
#ifdef Q_OS_WIN
    const std::filesystem::path path(folder.toStdWString());
#else
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
#endif
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw EInOutError(QStringLiteral("Cannot create folder \"%1\": %2")
                              .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
}

QString FileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace tessaro
