/*
 * Recognises none of the inspecting commands: every call returns -1.
 */
#include "inspect.h"

namespace tessaro::pack {

int RunInspectCommand(const QString &, const QStringList &) { return -1; }

} // namespace tessaro::pack
