#include "util/programpaths.h"
#include "util/settings.h"

#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessaro;
using tessaro::test::WriteFile;

TEST(ProgramPaths, OnlyAnInstalledTreeKeepsItsBinFolderFree)
{
    const struct
    {
        const char *name;
        const char *folder; // the executable's folder, below the test's root
        const char *marker; // a file made below the root, or null
        bool installed;
    } cases[] = {
        {"package layout", "usr/bin", "usr/share/doc/tessaro/copyright", true},
        {"other prefix", "opt/t/bin", "opt/t/share/doc/tessaro/copyright", true},
        {"bin folder alone", "usr/bin", nullptr, false},
        {"another package's doc", "usr/bin", "usr/share/doc/other/copyright", false},
        {"build tree", "build/src/cli", "build/share/doc/tessaro/copyright", false},
        {"copyright is a folder", "usr/bin", "usr/share/doc/tessaro/copyright/x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, so markers from earlier cases cannot affect later ones.
        const QString root = test::NewTempDir(QStringLiteral("tree"));
        const QString folder = root + QLatin1Char('/') + QLatin1String(c.folder);
        QDir().mkpath(folder);
        if (c.marker)
            WriteFile(root + QLatin1Char('/') + QLatin1String(c.marker), {});
        EXPECT_EQ(IsInstalledBinFolder(folder), c.installed);
    }
    // An empty path is not installed.
    EXPECT_FALSE(IsInstalledBinFolder(QString()));
}

TEST(ProgramPaths, UserConfigFolderHoldsTheSettingsFile)
{
    // "url.txt" is meant to sit beside Tessaro.conf, where a user already edits the settings.
    EXPECT_EQ(UserConfigFolder(), QFileInfo(OpenProgramRegistry()->fileName()).absolutePath());
    // The settings file lies under the sandbox, so running this never touches a real user
    // configuration.
    EXPECT_TRUE(UserConfigFolder().startsWith(test::SandboxDir()));
}
