// tessaro: the program with its windows.
#include "app/main/mainformunit.h"
#include "app/runrecording.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "tessaro/version.h"
#include "ui/driversettingsdialog.h"
#include "ui/qtuserinterface.h"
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

    // The device driver of this platform: the virtual register.
    tessaro::virt::InstallVirtualDriver();
    // Its settings dialog ("Настройка", "Настроить") is one of our windows.
    tessaro::virt::SetPropertiesHandler(&tessaro::ShowDriverSettingsDialog);

    tessaro::TQtUserInterface ui;
    tessaro::TRunRecording recording(ui);
    tessaro::SetUserInterface(&recording.Ui());
    int status = 0;
    {
        tessaro::TWorkflowOptions options;
        options.Events = &recording.Events();
        tessaro::TMainForm mainForm(options);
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
