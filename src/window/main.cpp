// tessaro: the program with its windows.
#include "app/runlog.h"
#include "app/runrecording.h"
#include "device/untdriver.h"
#include "device/virtual/virtualbackend.h"
#include "log/logfile.h"
#include "log/logsettings.h"
#include "package/trustedfetch.h"
#include "tessaro/version.h"
#include "ui/driversettingsdialog.h"
#include "ui/qtuserinterface.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/settings.h"
#include "util/uiport.h"
#include "window/appsetup.h"
#include "window/mainformunit.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

// "OPTION PATH" or "OPTION=PATH", taken out of the arguments so that a path that happens to hold
// "nolog" never turns reporting off.
QString TakePathOption(QStringList &arguments, const QString &option)
{
    QString path;
    for (qsizetype i = 0; i < arguments.size();) {
        if (arguments[i] == option && i + 1 < arguments.size()) {
            path = arguments[i + 1];
            arguments.remove(i, 2);
        } else if (arguments[i].startsWith(option + QLatin1Char('='))) {
            path = arguments[i].mid(option.size() + 1);
            arguments.remove(i);
        } else {
            ++i;
        }
    }
    return path;
}

} // namespace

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
    if (!tessaro::SetUpProgramWindows())
        std::fprintf(stderr,
                     "Qt's Russian translations (qt6-translations-l10n) are missing: its dialogs speak English\n");

    tessaro::TQtUserInterface ui;
    tessaro::TRunRecording recording(ui, {}, tessaro::HistoryMaxBytes(tessaro::ProcessSettings()));
    // The windows' own helpers (slot guard, dialogs) reach the port through the process-wide default.
    tessaro::SetUserInterface(&recording.Ui());
    // The device driver of this platform: the virtual register, whose settings dialog
    // ("Настройка", "Настроить") is one of our windows.
    tessaro::TDriverHost driver(
        tessaro::virt::VirtualDriverFactory(tessaro::Clock(), &tessaro::ShowDriverSettingsDialog), tessaro::Clock());
    tessaro::TContext context {recording.Ui(), tessaro::Clock(), tessaro::ProcessSettings(), tessaro::LogFile(),
                               driver};
    int status = 0;
    {
        QStringList arguments = QApplication::arguments().mid(1);
        tessaro::TWorkflowOptions options;
        // A package on disk (a desktop shortcut may carry it): the catalogue dialog is skipped.
        options.PackageFile = TakePathOption(arguments, QStringLiteral("--package-file"));
        // The maker's root.json for this run, in place of the "Trust/RootFile" setting.
        const QString trustRoot = TakePathOption(arguments, QStringLiteral("--trust-root"));
        if (!trustRoot.isEmpty())
            tessaro::ProcessSettings().SetForRun(tessaro::TrustRootFileKey, trustRoot);
        // The diagnostics log: --log FILE, else the "Log/File" setting.
        const QString logFile = TakePathOption(arguments, QStringLiteral("--log"));
        QString logProblem;
        context.Log.SetWriteFailed([&logProblem, &context](const QString &reason) {
            logProblem = tessaro::LogUnwritableText(context.Log.FileName(), reason);
            std::fprintf(stderr, "%s\n", logProblem.toLocal8Bit().constData());
        });
        if (tessaro::ApplyLogSettings(context.Log, context.Settings, logFile)) {
            context.Log.Info(QStringLiteral("tessaro %1 started").arg(QLatin1String(tessaro::TessaroVersion)));
            if (!logProblem.isEmpty()) // told once, before any work starts
                context.Ui.ShowMessage(tessaro::TMsgKind::Warning, logProblem);
        }
        tessaro::TRunLog runLog(context.Log);
        recording.Add(&runLog);
        driver.SetLog(&context.Log);
        options.Events = &recording.Events();
        tessaro::TMainForm mainForm(context, options);
        mainForm.OfferCertificates(&recording);
        ui.SetMainWindow(&mainForm);
        if (mainForm.FormCreate(arguments)) {
            QObject::connect(&mainForm, &tessaro::TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
            mainForm.show();
            status = app.exec();
        }
        ui.SetMainWindow(nullptr);
        recording.Remove(&runLog);
        context.Log.SetWriteFailed({});
    }
    tessaro::SetUserInterface(nullptr);
    return status;
}
