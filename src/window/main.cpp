// tessaro: the program with its windows.
#include "app/exitstatus.h"
#include "app/run.h"
#include "device/virtual/virtualbackend.h"
#include "log/logfile.h"
#include "tessaro/version.h"
#include "ui/driversettingsdialog.h"
#include "ui/qtuserinterface.h"
#include "util/clock.h"
#include "util/settings.h"
#include "util/uiport.h"
#include "window/appsetup.h"
#include "window/mainformunit.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// "OPTION PATH" or "OPTION=PATH", taken out of the arguments so that a path that happens to hold
// "nolog" never turns reporting off.
std::optional<QString> TakeOptionalPath(QStringList &arguments, const QString &option)
{
    std::optional<QString> path;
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

QString TakePathOption(QStringList &arguments, const QString &option)
{
    return TakeOptionalPath(arguments, option).value_or(QString());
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
    QStringList arguments = QApplication::arguments().mid(1);
    tessaro::TWorkflowOptions options;
    // A package on disk (a desktop shortcut may carry it): the catalogue dialog is skipped.
    options.PackageFile = TakePathOption(arguments, QStringLiteral("--package-file"));
    // The maker's root.json for this run, in place of the "Trust/RootFile" setting. Given but empty
    // is a mistake, never a quietly unverified run.
    const std::optional<QString> trustRoot = TakeOptionalPath(arguments, QStringLiteral("--trust-root"));
    if (trustRoot && trustRoot->trimmed().isEmpty()) {
        ui.ShowMessage(tessaro::TMsgKind::Error,
                       QStringLiteral("--trust-root needs the path of the maker's root.json"));
        return int(tessaro::TExitStatus::Usage);
    }
    if (trustRoot)
        options.TrustRoot = *trustRoot;
    int status = 0;
    {
        // The device driver of this platform: the virtual register, whose settings dialog
        // ("Настройка", "Настроить") is one of our windows, and the clock the run goes by.
        tessaro::virt::TVirtualDriver driver(tessaro::Clock(), &tessaro::ShowDriverSettingsDialog);
        tessaro::TRun run({
            .Ui = ui,
            .Clock = driver.Clock(),
            .Settings = tessaro::ProcessSettings(),
            .Log = tessaro::LogFile(),
            .Driver = driver.Factory(),
            // The diagnostics log: --log FILE, else the "Log/File" setting.
            .LogFile = TakePathOption(arguments, QStringLiteral("--log")),
            .LogUnwritable
            = [](const QString &warning) { std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData()); },
            .StartLine = QStringLiteral("tessaro %1 started").arg(QLatin1String(tessaro::TessaroVersion)),
        });
        // The windows' own helpers (slot guard, dialogs) reach the port through the process-wide default.
        tessaro::SetUserInterface(&run.Context().Ui);
        if (!run.LogProblem().isEmpty()) // told once, before any work starts
            run.Context().Ui.ShowMessage(tessaro::TMsgKind::Warning, run.LogProblem());
        options.Events = &run.Events();
        tessaro::TMainForm mainForm(run.Context(), options);
        mainForm.OfferCertificates(&run.Recording());
        ui.SetMainWindow(&mainForm);
        if (mainForm.FormCreate(arguments)) {
            QObject::connect(&mainForm, &tessaro::TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
            mainForm.show();
            status = app.exec();
        }
        ui.SetMainWindow(nullptr);
        run.Finish(status);
    }
    tessaro::SetUserInterface(nullptr);
    return status;
}
