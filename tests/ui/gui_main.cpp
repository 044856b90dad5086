// main() of the window tests: the same sandbox and fakes as every test binary, with a
// QApplication so that widgets can be made.
#include "support/testenv.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return tessaro::test::RunAllTests(argc, argv,
                                      [](int &c, char **v) { return std::make_unique<QApplication>(c, v); });
}
