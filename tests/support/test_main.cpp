// main() of the core test binaries (no windows).
#include "testenv.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    return tessaro::test::RunAllTests(argc, argv,
                                      [](int &c, char **v) { return std::make_unique<QCoreApplication>(c, v); });
}
