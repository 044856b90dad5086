/*
 * Works out where the program may write: beside the executable unless that folder is an installed
 * bin folder, and otherwise under Qt's per-user configuration and data locations.
 */
#include "programpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tessaro {

bool IsInstalledBinFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QDir bin(folder);
    if (bin.dirName() != QStringLiteral("bin"))
        return false;
    return QFileInfo(bin.filePath(QStringLiteral("../share/doc/tessaro/copyright"))).isFile();
}

QString WritableProgramFolder()
{
    const QString folder = QCoreApplication::applicationDirPath();
    return IsInstalledBinFolder(folder) ? QString() : folder;
}

QString UserConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Veltrona");
}

QString UserDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Veltrona/Tessaro");
}

} // namespace tessaro
