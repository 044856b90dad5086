#pragma once

#include <QSettings>
#include <memory>

namespace tessaro {

// The program's own registry place ("Software\Veltrona\Tessaro" under HKCU; an INI file under
// XDG_CONFIG_HOME elsewhere). Every setting of the program is read and written through it.
std::unique_ptr<QSettings> OpenProgramRegistry();

} // namespace tessaro
