#pragma once

#include <QString>

namespace tessaro {

// Where the program keeps what the original kept beside its executable (ecrdata/, "url.txt").

// True when folder is the bin folder of an installed tree (a package or `cmake --install`): it
// is named "bin" and beside it lies share/doc/tessaro/copyright, which every install carries.
// Such a folder belongs to the system, so the program never writes there, not even as root.
bool IsInstalledBinFolder(const QString &folder);

// The executable's folder when the program may keep files beside it (a build tree, or a
// folder the program was copied into); empty for an installed program.
QString WritableProgramFolder();

// The user's configuration folder of the maker (~/.config/Veltrona), where the settings file
// lives; "url.txt" is looked for there when the executable's folder has none.
QString UserConfigFolder();

// The user's data folder of the program (~/.local/share/Veltrona/Tessaro): backups of an installed
// program and the update history.
QString UserDataFolder();

} // namespace tessaro
