#include "tablesfile.h"

#include "util/errors.h"
#include "util/programpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tessaro {
namespace {

namespace fs = std::filesystem;

QString PrimaryOverride;
QString FallbackOverride;
std::function<void(int)> StepHook;

constexpr auto PrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto PrivateFolder = fs::perms::owner_all;

QString PrimaryBase()
{
    return PrimaryOverride.isEmpty() ? WritableProgramFolder() : PrimaryOverride;
}

QString FallbackBase()
{
    if (!FallbackOverride.isEmpty())
        return FallbackOverride;
    return UserDataFolder();
}

fs::path FsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString Reason(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message());
}

[[noreturn]] void Fail(const QString &what, const QString &path, const QString &reason)
{
    throw EInOutError(what.arg(Native(path)) + QStringLiteral(": ") + reason);
}

void Step(int n)
{
    if (StepHook)
        StepHook(n);
}

bool IsDeviceName(const QString &name)
{
    // Windows opens a device for these whatever follows them.
    const QString stem = name.toUpper();
    static const QStringList fixed
        = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (fixed.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))
        && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

QString Escaped(uchar byte)
{
    return QStringLiteral("%%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
}

bool Exists(const QString &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(FsPath(path), ec));
}

void Rename(const QString &from, const QString &to)
{
    std::error_code ec;
    fs::rename(FsPath(from), FsPath(to), ec);
    if (ec)
        throw EInOutError(
            QStringLiteral("Не удалось переименовать файл %1 в %2: %3").arg(Native(from), Native(to), Reason(ec)));
}

void RemoveIfThere(const QString &path)
{
    std::error_code ec;
    fs::remove(FsPath(path), ec);
    if (ec)
        Fail(QStringLiteral("Не удалось удалить файл %1"), path, Reason(ec));
}

void SyncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    // The renames are only durable once the folder itself is on disk.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Creates the folder (and its parents) and makes the folders from ecrdata/ down private.
QString MakePrivateFolder(const QString &ecrdata, const QString &folder, QString &reason)
{
    std::error_code ec;
    fs::create_directories(FsPath(folder), ec);
    if (ec) {
        reason = QStringLiteral("%1: %2").arg(Native(folder), Reason(ec));
        return {};
    }
    for (const QString &f : {ecrdata, folder}) {
        fs::permissions(FsPath(f), PrivateFolder, fs::perm_options::replace, ec);
        if (ec) {
            reason = QStringLiteral("%1: %2").arg(Native(f), Reason(ec));
            return {};
        }
    }
    // A real file tells more than the permission bits (which Windows does not report for
    // folders): the backup is only put where a file can really be created.
    QTemporaryFile probe(folder + QStringLiteral("/.probe-XXXXXX"));
    if (!probe.open()) {
        reason = QStringLiteral("%1: %2").arg(Native(folder), probe.errorString());
        return {};
    }
    return folder;
}

QString UsableFolder(const QString &base, const QString &folderName, QString &reason)
{
    if (base.isEmpty())
        return {};
    const QString ecrdata = base + QStringLiteral("/ecrdata");
    return MakePrivateFolder(ecrdata, folderName.isEmpty() ? ecrdata : ecrdata + QLatin1Char('/') + folderName, reason);
}

QString Generation(const QString &path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

// Where the oldest generation waits while the others move up; removed once the new backup is in
// place, and at the start of the next save when a killed one left it behind.
QString OldestAside(const QString &path)
{
    return Generation(path, TablesFileGenerations) + QStringLiteral(".old");
}

QString TempName(const QString &path)
{
    return path + QStringLiteral(".tmp");
}

void WriteSynced(const QString &path, const QByteArray &bytes)
{
    RemoveIfThere(path); // a leftover of a killed save
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, PrivateFile))
        Fail(QStringLiteral("Не удалось записать файл %1"), path, file.errorString());
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_UNIX
    ok = ok && ::fsync(file.handle()) == 0;
    const QString reason = ok                  ? QString()
        : file.error() != QFileDevice::NoError ? file.errorString()
                                               : qt_error_string();
#else
    const QString reason = file.errorString();
#endif
    file.close();
    if (!ok) {
        QFile::remove(path);
        Fail(QStringLiteral("Не удалось записать файл %1"), path, reason);
    }
}

// The backup now in path becomes path.1. A hard link keeps it in path as well until the new one
// replaces it; where links are not possible a copy is renamed into place.
void KeepAsFirstGeneration(const QString &path)
{
    const QString first = Generation(path, 1);
    std::error_code ec;
    fs::create_hard_link(FsPath(path), FsPath(first), ec);
    if (!ec)
        return;
    const QString copy = first + QStringLiteral(".tmp");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Не удалось прочитать файл %1"), path, source.errorString());
    WriteSynced(copy, source.readAll());
    Rename(copy, first);
}

bool HoldsSame(const QString &path, const QByteArray &bytes)
{
    QFile current(path);
    return current.size() == bytes.size() && current.open(QIODevice::ReadOnly) && current.readAll() == bytes;
}

} // namespace

QString TablesFolderName(const QString &serial)
{
    QString name;
    for (const char c : serial.toUtf8()) {
        const bool plain
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? QString(QLatin1Char(c)) : Escaped(uchar(c));
    }
    if (IsDeviceName(name))
        name = Escaped(uchar(name[0].toLatin1())) + name.mid(1);
    return name;
}

void SetTablesBaseFolders(const QString &primary, const QString &fallback)
{
    PrimaryOverride = primary;
    FallbackOverride = fallback;
}

QString PrepareTablesFile(const QString &serial)
{
    const QString name = TablesFolderName(serial);
    QString primaryReason, fallbackReason;
    QString folder = UsableFolder(PrimaryBase(), name, primaryReason);
    if (folder.isEmpty())
        folder = UsableFolder(FallbackBase(), name, fallbackReason);
    if (folder.isEmpty()) {
        QStringList reasons;
        for (const QString &r : {primaryReason, fallbackReason})
            if (!r.isEmpty())
                reasons << r;
        throw EInOutError(QStringLiteral("Не удалось создать папку для файла %1: %2")
                              .arg(QLatin1String(TablesFileName), reasons.join(QStringLiteral("; "))));
    }
    return folder + QLatin1Char('/') + QLatin1String(TablesFileName);
}

QString PendingTablesPath(const QString &tablesPath)
{
    return QFileInfo(tablesPath).path() + QLatin1Char('/') + QLatin1String(PendingTablesFileName);
}

void WritePrivateFile(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo(path).isDir())
        Fail(QStringLiteral("Не удалось записать файл %1"), path, QStringLiteral("на этом месте папка"));
    const QString temp = TempName(path);
    WriteSynced(temp, bytes);
    Rename(temp, path);
    SyncFolder(QFileInfo(path).path());
}

void WriteTablesFile(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo(path).isDir())
        Fail(QStringLiteral("Не удалось записать файл %1"), path, QStringLiteral("на этом месте папка"));
    // Every step below is one rename or link, and none of them removes the only copy of a backup:
    // a save killed between any two leaves each earlier backup under some name.
    const QString temp = TempName(path);
    const QString aside = OldestAside(path);
    Step(1);
    WriteSynced(temp, bytes);
    // A save killed while the oldest generation was aside: it goes back when its place is free.
    if (Exists(aside) && !Exists(Generation(path, TablesFileGenerations)))
        Rename(aside, Generation(path, TablesFileGenerations));
    if (Exists(path) && !HoldsSame(path, bytes)) {
        // An unchanged backup is not kept twice, so rewriting it never pushes out older copies.
        Step(2);
        RemoveIfThere(aside);
        // Only the generations below the first free place move up; when none is free the oldest
        // goes aside first.
        int free = 0;
        for (int n = 1; n <= TablesFileGenerations && free == 0; ++n)
            if (!Exists(Generation(path, n)))
                free = n;
        if (free == 0) {
            Step(3);
            Rename(Generation(path, TablesFileGenerations), aside);
            free = TablesFileGenerations;
        }
        for (int n = free - 1; n >= 1; --n) {
            Step(4 + TablesFileGenerations - 1 - n);
            Rename(Generation(path, n), Generation(path, n + 1));
        }
        // Backups written by earlier versions were readable by everyone.
        QFile::setPermissions(path, PrivateFile);
        Step(3 + TablesFileGenerations);
        KeepAsFirstGeneration(path);
    }
    Step(4 + TablesFileGenerations);
    Rename(temp, path);
    Step(5 + TablesFileGenerations);
    RemoveIfThere(aside);
    SyncFolder(QFileInfo(path).path());
}

void SetTablesWriteStepHook(std::function<void(int step)> hook)
{
    StepHook = std::move(hook);
}

} // namespace tessaro
