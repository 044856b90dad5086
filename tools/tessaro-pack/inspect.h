#pragma once

#include <QStringList>

namespace tessaro::pack {

// The inspecting subcommands: "catalogue", "rules" and "match". Returns the exit status, or -1
// when command is not one of them.
int RunInspectCommand(const QString &command, const QStringList &arguments);

} // namespace tessaro::pack
