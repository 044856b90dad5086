#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <memory>

namespace tessaro::test {

// The private folder this test process runs in: HOME, XDG_* folders, TEMP, TMPDIR and the
// registers' lock folder (TESSARO_LOCK_DIR) all point below it, so no test touches the user's
// real settings, temporary files or the locks of real runs.
QString SandboxDir();
// A fresh empty folder below the sandbox, for one test.
QString NewTempDir(const QString &prefix = QStringLiteral("t"));
// The build tree (for tests that run the project's tools).
QString BuildDir();

// True in a build with AddressSanitizer: its shadow memory and quarantine make a process's peak
// memory say nothing about what the program itself holds, so memory bounds are checked elsewhere.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MemoryIsSanitized = true;
#else
inline constexpr bool MemoryIsSanitized = false;
#endif

// Sets an environment variable (a null value removes it) until the object goes, then puts back
// what was there.
class TScopedEnv
{
public:
    TScopedEnv(const char *name, const QByteArray &value)
        : FName(name)
        , FWasSet(qEnvironmentVariableIsSet(name))
        , FOld(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~TScopedEnv()
    {
        if (FWasSet)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TScopedEnv(const TScopedEnv &) = delete;
    TScopedEnv &operator=(const TScopedEnv &) = delete;

private:
    const char *FName;
    bool FWasSet;
    QByteArray FOld;
};

// Sets up the sandbox, creates the application object with makeApp (QCoreApplication, or a
// QApplication for window tests), installs the fakes and runs every test. Called from main().
using TAppFactory = std::function<std::unique_ptr<QCoreApplication>(int &argc, char **argv)>;
int RunAllTests(int argc, char **argv, const TAppFactory &makeApp);

} // namespace tessaro::test
