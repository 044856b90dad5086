#pragma once

#include <QByteArray>
#include <QString>

namespace tessaro {

// Where tables.json lives and how it is replaced.

inline constexpr const char *TablesFileName = "tables.json";
// Earlier backups of the same device kept beside tables.json as tables.json.1 (newest) .. .3.
inline constexpr int TablesFileGenerations = 3;

// The folder name a serial maps to below ecrdata/. A serial is outside text (it comes from the
// device), so it may never name anything but one folder directly below ecrdata/: an empty serial
// gives an empty name (the file then sits in ecrdata/ itself); path separators, drive colons,
// control characters and the characters Windows forbids in names become '_', and so do names
// made only of dots, trailing dots and spaces, and Windows device names (CON, NUL, COM1, ...).
QString TablesFolderName(const QString &serial);

// The folder that holds ecrdata/: the executable's folder, or, when ecrdata/ cannot be written
// there (an installed program), the user's data folder + "/Veltrona/Tessaro". Tests point both
// elsewhere; empty texts restore the defaults.
void SetTablesBaseFolders(const QString &primary, const QString &fallback = QString());

// Full path of tables.json for a serial; creates its folder (and parents). Raises EInOutError
// when neither base folder can hold it.
QString PrepareTablesFile(const QString &serial);

// Replaces the file with bytes atomically: the new content is written and flushed beside it and
// renamed over it, so a failed write leaves the previous backup whole. When the file already
// holds a different backup, that one is first kept as path.1 (older ones move to .2 and .3).
// Raises EInOutError when the file cannot be written.
void WriteTablesFile(const QString &path, const QByteArray &bytes);

} // namespace tessaro
