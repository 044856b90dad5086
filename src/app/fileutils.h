#pragma once

#include <QString>

namespace tessaro {

// The file version of an executable as "a.b.c.d", or empty when it has none. Executables here
// carry no version resource, so only the running program answers: its version from the build.
QString GetFileVersionText(const QString &path);

} // namespace tessaro
