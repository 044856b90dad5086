#pragma once

#include "virtualstate.h"

#include <QString>
#include <functional>

namespace tessaro::virt {

// One-shot reads and changes of a virtual register by id, for the tools and the driver's settings
// dialog (the driver itself keeps a TVirtualStore open instead).

// The register's state; throws tessaro::Exception when it is missing or unreadable.
TVirtualState LoadVirtualState(const QString &id);
// Runs change on the newest state under the file's lock and writes it back; returns the state
// written. An exception from change is passed on and nothing is written; a state that cannot be
// locked or written throws too.
TVirtualState ChangeVirtualState(const QString &id, const std::function<void(TVirtualState &)> &change);

} // namespace tessaro::virt
