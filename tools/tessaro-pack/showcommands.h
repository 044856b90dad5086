#pragma once

#include <QStringList>

namespace tessaro::pack {

// The subcommands that show what a file holds: "catalogue", "rules" and "match". Returns the exit status, or -1
// when command is not one of them.
int RunShowCommand(const QString &command, const QStringList &arguments);

} // namespace tessaro::pack
