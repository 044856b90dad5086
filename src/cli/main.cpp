// tessaro-cli: the update workflow in a terminal, for headless and scripted use.
#include "cli/clirun.h"
#include "tessaro/version.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tessaro::TessaroVersion));
    QTextStream out(stdout), err(stderr), in(stdin);
    return tessaro::RunCli(QCoreApplication::arguments(), out, err, in);
}
