#include "devicelock.h"

#include "device/logicaldevices.h"
#include "device/mirvalt.h"
#include "tablesfile.h"
#include "util/errors.h"
#include "util/sha256.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace tessaro {
namespace {

// Longer file names are replaced by their digest: a host name may be longer than a file name may.
constexpr qsizetype MaxLockNameLength = 160;

// The "ConnectionType" of a register reached through the cash-register server over TCP.
constexpr int ConnectionServerTcp = 1;

QString LockFileName(const QString &kind, const QString &key)
{
    QString name = TablesFolderName(key);
    if (name.size() > MaxLockNameLength)
        name = Sha256Hex(key.toUtf8());
    return QStringLiteral("tessaro-%1-%2.lock").arg(kind, name);
}

QString BusyText(const QString &device)
{
    return QStringLiteral("С ККТ %1 уже работает другой запуск программы. Дождитесь его окончания и повторите.")
        .arg(device);
}

#ifdef Q_OS_UNIX
// Lock files are readable by everyone, so that a run of another user can open and take them.
constexpr mode_t LockFileMode = 0644;

[[noreturn]] void RaiseLockError(const QString &text, const QString &path, int error)
{
    throw EInOutError(text.arg(QDir::toNativeSeparators(path), qt_error_string(error)));
}

// Opens the lock file, making it when it is not there. In a folder every user may write to,
// someone else may have put anything under the name first: a link is never followed, nothing is
// truncated or written, and only a regular file is taken. The file another user made is opened
// without O_CREAT, which some systems refuse for files of others in such folders.
int OpenLockFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Close-on-exec: a program started while the lock is held keeps it only when it is handed the
    // descriptor on purpose (the DFU tool that writes the register).
    // Non-blocking: opening a FIFO put there must not hang the run.
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::open(name.constData(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::open(name.constData(), O_RDONLY | flags); // another user's file: reading is enough to lock it
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | flags, LockFileMode);
        if (fd >= 0) {
            ::fchmod(fd, LockFileMode); // whatever the umask took away
            break;
        }
        if (errno != EEXIST) // else another run made it meanwhile: open that one
            break;
    }
    if (fd < 0)
        RaiseLockError(QStringLiteral("Не удалось открыть файл блокировки %1: %2"), path, errno);
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw EInOutError(
            QStringLiteral("Файл блокировки %1 не является обычным файлом.").arg(QDir::toNativeSeparators(path)));
    }
    return fd;
}
#endif

} // namespace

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

int TDeviceLock::Descriptor() const
{
#ifdef Q_OS_UNIX
    return FImpl ? FImpl->Fd : -1;
#else
    return -1;
#endif
}

QString DeviceLockFolder()
{
    const QString chosen = qEnvironmentVariable("TESSARO_LOCK_DIR");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_UNIX
    // /var/lock is the older name of the same folder on most systems.
    for (const char *system : {"/run/lock", "/var/lock"}) {
        if (::access(system, W_OK | X_OK) == 0)
            return QLatin1String(system);
    }
#endif
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Veltrona/Tessaro/locks");
}

QString DeviceLockPath(const QString &serial)
{
    return DeviceLockFolder() + QLatin1Char('/') + LockFileName(QStringLiteral("device"), serial);
}

QString ConnectionLockPath(const QString &connection)
{
    // Host names and port names are the same whatever their letter case.
    return DeviceLockFolder() + QLatin1Char('/') + LockFileName(QStringLiteral("connection"), connection.toLower());
}

QString ActiveConnection(const TMirvaltProperties &drv)
{
    // LDNumber is the row SetActiveLD made active; with no choice made the driver uses the first.
    const int index = drv.LDNumber > 0 ? drv.LDNumber - 1 : 0;
    const int type = GetLDInteger(index, QStringLiteral("ConnectionType"));
    if (type == ConnectionLocal) {
        const int port = GetLDInteger(index, QStringLiteral("ComNumber"));
        return port < 0 ? QString() : QStringLiteral("COM:") + QString::number(port);
    }
    // The cash-register server and the TCP socket both reach the register at an address and port.
    if (type == ConnectionServerTcp || type == ConnectionTcpSocket) {
        const int useIPAddress = GetLDInteger(index, QStringLiteral("UseIPAddress"));
        const QString ip = GetLDString(index, QStringLiteral("IPAddress"));
        const QString computer = GetLDString(index, QStringLiteral("ComputerName"));
        const int port = GetLDInteger(index, QStringLiteral("TCPPort"));
        if ((useIPAddress == 1 ? ip : computer).isEmpty() || port < 0)
            return {};
        return TcpSettingsText(useIPAddress, ip, computer, port);
    }
    return {};
}

QString DeviceBusyText(const QString &serial)
{
    return BusyText(serial);
}

QString ConnectionBusyText(const QString &connection)
{
    return BusyText(QStringLiteral("на подключении ") + connection);
}

TDeviceLock::~TDeviceLock() = default;

std::unique_ptr<TDeviceLock> TDeviceLock::TryAcquire(const QString &serial)
{
    return TryAcquireFile(DeviceLockPath(serial));
}

std::unique_ptr<TDeviceLock> TDeviceLock::TryAcquireConnection(const QString &connection)
{
    return TryAcquireFile(ConnectionLockPath(connection));
}

std::unique_ptr<TDeviceLock> TDeviceLock::TryAcquireFile(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    std::unique_ptr<TDeviceLock> lock(new TDeviceLock);
    lock->FPath = path;
    lock->FImpl = std::make_unique<TImpl>();
#ifdef Q_OS_UNIX
    const int fd = OpenLockFile(path);
    lock->FImpl->Fd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return nullptr;
        RaiseLockError(QStringLiteral("Не удалось заблокировать файл %1: %2"), path, errno);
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
