#pragma once

#include <QStringList>

namespace tessaro::pack {

// "repo init|publish|rotate ...": the maker's signed repository in TUF's format. arguments are
// those after "repo". Returns the exit status.
int RunRepoCommand(const QStringList &arguments);

} // namespace tessaro::pack
