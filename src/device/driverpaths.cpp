#include "driverpaths.h"

#include <QDir>
#include <QStandardPaths>

namespace tessaro {
namespace {

QString WithDriverFolder(QString base, bool create)
{
    // The system's folder text may carry a NUL; everything after it is not part of the path.
    if (const qsizetype nul = base.indexOf(QChar(u'\0')); nul >= 0)
        base.truncate(nul);
    const QString path = QDir(base).filePath(QStringLiteral("Veltrona/Mirvalt"));
    if (create)
        QDir().mkpath(path); // a folder that cannot be created shows up later as a missing file
    return path + QLatin1Char('/');
}

} // namespace

QString GetDriverCommonDataPath()
{
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The first entry is the user's own folder; the next one is the first shared by all users.
    // Only read from (Mirvalt.xml), and it lies below /usr here: run as root, creating it would
    // write into the system's tree.
    return WithDriverFolder(all.size() > 1 ? all.at(1) : QStringLiteral("/usr/local/share"), false);
}

QString GetDriverUserDataPath()
{
    return WithDriverFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), true);
}

std::unique_ptr<QSettings> OpenDriverRegistry(int storageType)
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat,
                                                storageType == 0 ? QSettings::SystemScope : QSettings::UserScope,
                                                QStringLiteral("Veltrona"), QStringLiteral("Mirvalt"));
    // One hive only: the user's place must not silently show the machine's devices.
    settings->setFallbacksEnabled(false);
    return settings;
}

QString LogicalDeviceGroup(int index)
{
    return LogicalDevicesGroup + QLatin1Char('/') + QString::number(index);
}

} // namespace tessaro
