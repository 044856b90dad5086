#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tessaro {

// Where tables.json lives and how it is replaced.

inline constexpr const char *TablesFileName = "tables.json";
// A copy of the backup taken before a flash, kept until a restore from it succeeds. It sits
// beside tables.json and is never part of the rotation, so later saves cannot push it out.
inline constexpr const char *PendingTablesFileName = "tables.pending";
// Earlier backups of the same device kept beside tables.json as tables.json.1 (newest) .. .3.
inline constexpr int TablesFileGenerations = 3;

// The folder name a serial maps to below ecrdata/. A serial is outside text (it comes from the
// device), so it may never name anything but one folder directly below ecrdata/, and two serials
// must never share one: ASCII letters, digits, '-' and '_' stay as they are, every other byte of
// the UTF-8 form (the '%' itself included) becomes %XX, and the first letter of a Windows device
// name (CON, NUL, COM1, ...) is escaped too. An empty serial gives an empty name (the file then
// sits in ecrdata/ itself).
QString TablesFolderName(const QString &serial);

// The folder that holds ecrdata/: the executable's folder, or, when ecrdata/ cannot be written
// there (an installed program), the user's data folder + "/Veltrona/Tessaro". Tests point both
// elsewhere; empty texts restore the defaults.
void SetTablesBaseFolders(const QString &primary, const QString &fallback = QString());

// Full path of tables.json for a serial; creates its folder (and parents, private to the user).
// Raises EInOutError, naming the folder and the system's reason, when neither base folder can
// hold it.
QString PrepareTablesFile(const QString &serial);

// The pending copy beside a tables.json path.
QString PendingTablesPath(const QString &tablesPath);

// Replaces the file with bytes atomically and readable only by the user: the new content is
// written and flushed beside it and renamed over it, so a failed write leaves the previous backup
// whole. When the file already holds a different backup, that one is first kept as path.1 (older
// ones move to .2 and .3) by renames and a hard link, so at every moment each earlier backup
// exists under some name. Raises EInOutError naming the path and the system's reason.
void WriteTablesFile(const QString &path, const QByteArray &bytes);

// Writes bytes to path atomically and privately, without any rotation.
void WritePrivateFile(const QString &path, const QByteArray &bytes);

// Called with the number of each step of a replacement just before it runs; tests stop the
// process there to show that no moment loses a backup. Empty: no calls.
void SetTablesWriteStepHook(std::function<void(int step)> hook);

} // namespace tessaro
