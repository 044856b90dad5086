// tessaro-cli: the update workflow in a terminal, for headless and scripted use.
#include "cli/clirun.h"
#include "tessaro/version.h"
#include "util/interrupt.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tessaro::TessaroVersion));
    // What Ctrl+C says while the run finishes a step that must not be cut short.
    tessaro::SetInterruptNotice("\nTessaro остановится, как только это станет безопасно: начатая прошивка не "
                                "прерывается. Если программа ждёт ответа, нажмите Enter.\n");
    QTextStream out(stdout), err(stderr), in(stdin);
    return tessaro::RunCli(QCoreApplication::arguments(), out, err, in);
}
