// tessaro-cli: the update workflow in a terminal, for headless and scripted use.
#include "cli/clirun.h"
#include "tessaro/version.h"
#include "util/interrupt.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    // The certificate is drawn with Qt's fonts, which only the graphical application has; it
    // needs no display, so off Windows it is made on the offscreen platform unless one is named.
    // Every other command stays free of the graphical part.
    const bool certificate
        = std::any_of(argv + 1, argv + argc, [](const char *arg) { return std::strcmp(arg, "--certificate") == 0; });
    std::unique_ptr<QCoreApplication> app;
    if (certificate) {
#ifndef Q_OS_WIN
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tessaro::TessaroVersion));
    // What Ctrl+C says while the run finishes a step that must not be cut short.
    tessaro::SetInterruptNotice("\nTessaro остановится, как только это станет безопасно: начатая прошивка не "
                                "прерывается. Если программа ждёт ответа, нажмите Enter.\n");
    QTextStream out(stdout), err(stderr), in(stdin);
    return tessaro::RunCli(QCoreApplication::arguments(), out, err, in);
}
