#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <memory>

namespace tessaro::test {

// The private folder this test process runs in: HOME, XDG_* folders, TEMP and TMPDIR all
// point below it, so no test touches the user's real settings or temporary files.
QString SandboxDir();
// A fresh empty folder below the sandbox, for one test.
QString NewTempDir(const QString &prefix = QStringLiteral("t"));
// The build tree (for tests that run the project's tools).
QString BuildDir();

// Sets up the sandbox, creates the application object with makeApp (QCoreApplication, or a
// QApplication for window tests), installs the fakes and runs every test. Called from main().
using TAppFactory = std::function<std::unique_ptr<QCoreApplication>(int &argc, char **argv)>;
int RunAllTests(int argc, char **argv, const TAppFactory &makeApp);

} // namespace tessaro::test
