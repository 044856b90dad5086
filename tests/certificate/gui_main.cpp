// main() of the certificate tests: the same sandbox as every test binary, with the graphical
// application the fonts need, on the offscreen platform so no display is used.
#include "support/testenv.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return tessaro::test::RunAllTests(argc, argv,
                                      [](int &c, char **v) { return std::make_unique<QGuiApplication>(c, v); });
}
