// tessaro: the program with its windows.
#include "app/main/mainformunit.h"
#include "device/untdriver.h"
#include "device/virtual/virtualdevices.h"
#include "log/logfile.h"
#include "tessaro/version.h"
#include "ui/driversettingsdialog.h"
#include "ui/qtuserinterface.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/settings.h"
#include "util/uiport.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Answered before QApplication exists, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaro %s\n", tessaro::TessaroVersion);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaro"));
    QApplication::setQuitOnLastWindowClosed(false);

    tessaro::TQtUserInterface ui;
    // The windows' own helpers (slot guard, dialogs) reach the port through the process-wide default.
    tessaro::SetUserInterface(&ui);
    // The device driver of this platform: the virtual register, whose settings dialog
    // ("Настройка", "Настроить") is one of our windows.
    tessaro::TDriverHost driver(tessaro::virt::VirtualDriverFactory(&tessaro::ShowDriverSettingsDialog),
                                &tessaro::Clock());
    tessaro::TContext context {ui, tessaro::Clock(), tessaro::ProcessSettings(), tessaro::LogFile(), driver};
    int status = 0;
    {
        tessaro::TMainForm mainForm(context);
        ui.SetMainWindow(&mainForm);
        if (mainForm.FormCreate(QApplication::arguments().mid(1))) {
            QObject::connect(&mainForm, &tessaro::TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
            mainForm.show();
            status = app.exec();
        }
        ui.SetMainWindow(nullptr);
    }
    tessaro::SetUserInterface(nullptr);
    return status;
}
