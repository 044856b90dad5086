#include "tablesfile.h"

#include "util/errors.h"
#include "util/programpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace tessaro {
namespace {

QString PrimaryOverride;
QString FallbackOverride;

QString PrimaryBase()
{
    return PrimaryOverride.isEmpty() ? WritableProgramFolder() : PrimaryOverride;
}

QString FallbackBase()
{
    if (!FallbackOverride.isEmpty())
        return FallbackOverride;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Veltrona/Tessaro");
}

bool IsForbidden(QChar c)
{
    return c.unicode() < 32 || c.unicode() == 127 || QStringLiteral("/\\:*?\"<>|").contains(c);
}

bool IsDeviceName(const QString &name)
{
    // Windows opens a device for these whatever the extension.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList fixed
        = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (fixed.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))
        && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

// The folder for tables.json below base, created; empty when it cannot be created or written.
QString UsableFolder(const QString &base, const QString &folderName)
{
    if (base.isEmpty())
        return {};
    QString folder = base + QStringLiteral("/ecrdata");
    if (!folderName.isEmpty())
        folder += QLatin1Char('/') + folderName;
    if (!QDir().mkpath(folder))
        return {};
    // A real file tells more than the permission bits (which Windows does not report for
    // folders): the backup is only put where a file can really be created.
    QTemporaryFile probe(folder + QStringLiteral("/.probe-XXXXXX"));
    if (!probe.open())
        return {};
    return folder;
}

QString Generation(const QString &path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

// Keeps the backup now in path as path.1, moving older ones up and dropping the oldest.
void KeepPrevious(const QString &path)
{
    QFile::remove(Generation(path, TablesFileGenerations));
    for (int n = TablesFileGenerations - 1; n >= 1; --n)
        if (QFile::exists(Generation(path, n)))
            QFile::rename(Generation(path, n), Generation(path, n + 1));
    // A copy, not a rename: tables.json stays in place until the new one is committed.
    if (!QFile::copy(path, Generation(path, 1)))
        throw EInOutError(QStringLiteral("Не удалось сохранить предыдущую копию файла %1").arg(path));
}

} // namespace

QString TablesFolderName(const QString &serial)
{
    QString name = serial;
    for (QChar &c : name)
        if (IsForbidden(c))
            c = QLatin1Char('_');
    // Windows drops trailing dots and spaces, which would turn "1." into "1" or "." into "".
    for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == QLatin1Char('.') || name[i] == QLatin1Char(' ')); --i)
        name[i] = QLatin1Char('_');
    if (!name.isEmpty() && IsDeviceName(name))
        name.prepend(QLatin1Char('_'));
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
    QString folder = UsableFolder(PrimaryBase(), name);
    if (folder.isEmpty())
        folder = UsableFolder(FallbackBase(), name);
    if (folder.isEmpty())
        throw EInOutError(QStringLiteral("Не удалось создать папку для файла %1 (%2/ecrdata)")
                              .arg(QLatin1String(TablesFileName), QDir::toNativeSeparators(PrimaryBase())));
    return folder + QLatin1Char('/') + QLatin1String(TablesFileName);
}

void WriteTablesFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EInOutError(
            QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
    QFile current(path);
    if (current.exists()) {
        // An unchanged backup is not kept twice, so rewriting it never pushes out older copies.
        const bool same = current.open(QIODevice::ReadOnly) && current.readAll() == bytes;
        current.close();
        if (!same)
            KeepPrevious(path);
    }
    if (!file.commit())
        throw EInOutError(
            QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace tessaro
