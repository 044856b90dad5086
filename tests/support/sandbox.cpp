// The shared start of every test binary: an isolated environment, the application object, and
// the scripted user interface and fake clock installed and reset before every test.
#include "fakeclock.h"
#include "fakeui.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace tessaro::test {
namespace {

// Empty until RunAllTests assigns the root; SandboxDir returns it and NewTempDir builds every test
// folder below it.
QString &Sandbox()
{
    static QString dir;
    return dir;
}

// Before each test it clears the scripted interface and fake clock and installs both again, so a
// test that swapped in its own interface or clock does not carry that into the next test.
class TResetBeforeEachTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        Ui().Reset();
        FakeClock().Reset();
        SetUserInterface(&Ui());
        SetClock(&FakeClock());
    }
};

} // namespace

TFakeUserInterface &Ui()
{
    static TFakeUserInterface ui;
    return ui;
}

TFakeClock &FakeClock()
{
    static TFakeClock clock;
    return clock;
}

QString SandboxDir()
{
    return Sandbox();
}

QString NewTempDir(const QString &prefix)
{
    // The first 12 hex digits of a random UUID keep folders apart across tests in one run, e.g.
    // "history-" followed by 12 hex digits.
    const QString path = Sandbox() + QStringLiteral("/work/") + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QString BuildDir()
{
    // Empty when the variable is unset, and ToolPath and CliPath then yield paths beginning with
    // "/tools" or "/src".
    return QString::fromLocal8Bit(qgetenv("TESSARO_BUILD_DIR"));
}

} // namespace tessaro::test

int tessaro::test::RunAllTests(int argc, char **argv, const TAppFactory &makeApp)
{
    // Set up the sandbox before Qt reads any environment variable.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/tessaro-test-XXXXXX"));
    // Any non-empty TESSARO_KEEP_SANDBOX keeps the folder after the run so it can be inspected.
    sandbox.setAutoRemove(qEnvironmentVariableIsEmpty("TESSARO_KEEP_SANDBOX"));
    const QString root = sandbox.path();
    tessaro::test::Sandbox() = root;
    for (const char *sub : {"home", "data", "config", "cache", "tmp", "work", "runtime", "locks"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    // The system-wide search paths are redirected too, so data and settings installed on the
    // machine are not found.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/data-system")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/config-system")));
    qputenv("TEMP", QFile::encodeName(root + QStringLiteral("/tmp")));
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    // The registers' locks, which a real run keeps in the system's folder shared by every user.
    qputenv("TESSARO_LOCK_DIR", QFile::encodeName(root + QStringLiteral("/locks")));
    // Owner-only access (0700), the mode expected of an XDG runtime directory.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Declared after sandbox, so the application object is destroyed before the sandbox folder is
    // removed.
    const std::unique_ptr<QCoreApplication> app = makeApp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tessaro::test::TResetBeforeEachTest);
    // Installed once before any test as well; the listener installs them again at the start of
    // each test.
    tessaro::SetUserInterface(&tessaro::test::Ui());
    tessaro::SetClock(&tessaro::test::FakeClock());
    const int result = RUN_ALL_TESTS();
    // Uninstalled after the last test, before the application object and the sandbox go at return.
    tessaro::SetUserInterface(nullptr);
    tessaro::SetClock(nullptr);
    return result;
}
