#pragma once

#include <QString>

namespace tessaro::test {

// The private folder this test process runs in: HOME, XDG_* folders, TEMP and TMPDIR all
// point below it, so no test touches the user's real settings or temporary files.
QString SandboxDir();
// A fresh empty folder below the sandbox, for one test.
QString NewTempDir(const QString &prefix = QStringLiteral("t"));
// The build tree (for tests that run the project's tools).
QString BuildDir();

} // namespace tessaro::test
