#include "devicelock.h"

#include "tablesfile.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace tessaro {

struct TDeviceLock::TImpl
{
#ifdef Q_OS_UNIX
    int Fd = -1;
    ~TImpl()
    {
        if (Fd >= 0)
            ::close(Fd); // closing the descriptor releases the lock
    }
#else
    std::unique_ptr<QLockFile> Lock;
#endif
};

QString DeviceLockPath(const QString &serial)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Veltrona/Tessaro/locks");
    return folder + QStringLiteral("/tessaro-device-") + TablesFolderName(serial) + QStringLiteral(".lock");
}

QString DeviceBusyText(const QString &serial)
{
    return QStringLiteral("С ККТ %1 уже работает другой запуск программы. Дождитесь его окончания и повторите.")
        .arg(serial);
}

TDeviceLock::~TDeviceLock() = default;

std::unique_ptr<TDeviceLock> TDeviceLock::TryAcquire(const QString &serial)
{
    const QString path = DeviceLockPath(serial);
    QDir().mkpath(QFileInfo(path).path());
    std::unique_ptr<TDeviceLock> lock(new TDeviceLock);
    lock->FSerial = serial;
    lock->FImpl = std::make_unique<TImpl>();
#ifdef Q_OS_UNIX
    // Close-on-exec: a DFU tool started while the lock is held must not keep it after we end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EInOutError(QStringLiteral("Не удалось открыть файл блокировки %1: %2")
                              .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    lock->FImpl->Fd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return nullptr;
        throw EInOutError(QStringLiteral("Не удалось заблокировать файл %1: %2")
                              .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    }
#else
    lock->FImpl->Lock = std::make_unique<QLockFile>(path);
    lock->FImpl->Lock->setStaleLockTime(0); // only a live holder counts
    if (!lock->FImpl->Lock->tryLock(0)) {
        if (lock->FImpl->Lock->error() == QLockFile::LockFailedError)
            return nullptr;
        throw EInOutError(QStringLiteral("Не удалось создать файл блокировки %1").arg(QDir::toNativeSeparators(path)));
    }
#endif
    return lock;
}

} // namespace tessaro
