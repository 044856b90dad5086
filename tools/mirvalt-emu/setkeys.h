#pragma once

// The keys of "mirvalt-emu set": each key is listed once, with what it changes and how the help
// shows it, so the command and its help cannot drift apart.

#include "device/virtual/virtualstate.h"

#include <QString>

namespace tessaro::emu {

// Applies KEY=VALUE to the state; raises tessaro::Exception for an unknown key or a bad value.
void ApplySetKey(virt::TVirtualState &state, const QString &key, const QString &value);

// The help's list of keys, wrapped as the usage text shows it (ends with a line break).
QString SetKeysHelp();

} // namespace tessaro::emu
