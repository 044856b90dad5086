// Both front ends answer --version with the build's one version number, and the window program
// does so without a display.
#include "tessaro/version.h"
#include "testenv.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tessaro;

TEST(Version, BothProgramsPrintTheBuildsVersion)
{
    const struct
    {
        const char *path; // below the build tree
        const char *name;
    } programs[] = {{"/src/window/tessaro", "tessaro"}, {"/src/cli/tessaro-cli", "tessaro-cli"}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // no display: a window would fail
        process.setProcessEnvironment(env);
        process.start(test::BuildDir() + QLatin1String(p.path), {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
                  QLatin1String(p.name) + QLatin1Char(' ') + QLatin1String(TessaroVersion) + QLatin1Char('\n'));
    }
    EXPECT_STRNE(TessaroVersion, "");
}
