#pragma once

#include <QStringList>

namespace tessaro::pack {

// "tessaro-pack tuf-client ...": a plain TUF client over the program's own verifier, speaking the
// command line TUF's client conformance tests drive. Returns the exit status: 0 when everything
// succeeded, 1 on any failure (usage errors included).
int RunTufClient(const QStringList &arguments);

} // namespace tessaro::pack
