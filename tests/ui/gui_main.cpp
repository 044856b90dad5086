// main() of the window tests: the same sandbox and fakes as every test binary, with a
// QApplication so that widgets can be made, under one font set of the test's own choosing.
#include "fontset.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // ctest sets the offscreen platform for the tests, but not when it lists them
    // (--gtest_list_tests); without a display a QApplication would abort there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TESSARO_TEST_SCREEN
    // The offscreen platform's own screen is 800x600; the windows are tried on 1280x1024.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TESSARO_TEST_SCREEN);
#endif
    return tessaro::test::RunAllTests(argc, argv, [](int &c, char **v) {
        using namespace tessaro::test;
        const TFontSet *set = ChosenFontSet();
        QString error = QStringLiteral("TESSARO_TEST_FONTS names no font set");
        if (!set || !UseFontSet(*set, SandboxDir() + QStringLiteral("/fonts"), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            QDir(SandboxDir()).removeRecursively();
            std::exit(2);
        }
        return std::make_unique<QApplication>(c, v);
    });
}
