// Both front ends answer --version with the build's one version number, and the window program
// does so without a display.
#include "programrun.h"
#include "tessaro/version.h"
#include "testenv.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(Version, BothProgramsPrintTheBuildsVersion)
{
    const struct
    {
        QString path;
        const char *name;
    } programs[]
        = {{test::BuildDir() + QStringLiteral("/src/window/tessaro"), "tessaro"}, {test::CliPath(), "tessaro-cli"}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // no display: a window would fail
        const test::TProgramRun run = test::RunProgram(p.path, {QStringLiteral("--version")},
                                                       {.Env = env, .WaitMs = 30000, .MergeChannels = false});
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
        EXPECT_EQ(run.Out,
                  QLatin1String(p.name) + QLatin1Char(' ') + QLatin1String(TessaroVersion) + QLatin1Char('\n'));
    }
    EXPECT_STRNE(TessaroVersion, "");
}
