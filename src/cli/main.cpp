// tessaro-cli: the update workflow in a terminal, for headless and scripted use.
#include "app/mainworkflow.h"
#include "cli/terminalui.h"
#include "device/virtual/virtualdevices.h"
#include "tables/tablesutils.h"
#include "telemetry/telemetrysettings.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

using namespace tessaro;

namespace {

// Exit statuses: the check's outcome (0 = the device ends on the latest version), then start-up.
enum TExitStatus {
    ExitStartupFailed = 10, // the catalogue could not be read or no package was chosen
    ExitPackageNotLoaded = 11, // the package could not be downloaded or unpacked
    ExitTablesFailed = 12, // "tables" service task failed
    ExitUsage = 64,
};

class TCliView : public IMainView
{
public:
    explicit TCliView(int method)
        : FMethod(method)
    { }
    int MethodIndex() const override { return FMethod; }
    void SetCheckButtonEnabled(bool) override { }
    void SetMethodControlsEnabled(bool) override { }
    void RequestClose() override { CloseRequested = true; }
    bool CloseRequested = false;

private:
    int FMethod;
};

// Runs an action as a window event would: errors are shown, a silent abort shows nothing.
template<typename F> bool Guarded(IUserInterface &ui, F action)
{
    try {
        action();
        return true;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        ui.ShowMessage(TMsgKind::Error, e.Message());
    } catch (const std::exception &e) {
        ui.ShowMessage(TMsgKind::Error, QString::fromUtf8(e.what()));
    }
    return false;
}

int RunTables(const QString &task, IUserInterface &ui)
{
    bool ok = false;
    const bool ran = Guarded(ui, [&] {
        if (task == QStringLiteral("save")) {
            ok = !SaveTables().isEmpty();
        } else if (task == QStringLiteral("verify")) {
            ok = VerifyTables();
            if (!ok)
                ui.ShowMessage(TMsgKind::Error, VerifyErrorText());
            else
                ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables match the backup."));
        } else {
            RestoreTables();
            ok = true;
        }
    });
    return ran && ok ? 0 : ExitTablesFailed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-cli"));
    QTextStream out(stdout), err(stderr), in(stdin);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates the firmware of a Veltrona cash register from the maker's catalogue.\n"
                       "  tessaro-cli [options]                     the whole update\n"
                       "  tessaro-cli [options] tables save|verify|restore   the settings tables alone\n\n"
                       "Exit status: 0 the device runs the latest version; 1 not updated (declined); 2 bootloader\n"
                       "step failed; 3 firmware step failed; 4 unsupported model; 5 no answer; 6 wrong mode;\n"
                       "7 bootloader version unreadable; 8 device choice cancelled; 9 an error ended the check;\n"
                       "10 no package chosen or catalogue unreadable; 11 package not loaded; 12 tables task failed;\n"
                       "64 usage."));
    parser.addHelpOption();
    const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("Catalogue URL."),
                                       QStringLiteral("url"));
    const QCommandLineOption package(QStringLiteral("package"),
                                     QStringLiteral("Catalogue entry: its number (from 1) or exact name."),
                                     QStringLiteral("entry"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Logical device row (from 0) when several are registered."),
                                    QStringLiteral("row"));
    const QCommandLineOption method(QStringLiteral("method"), QStringLiteral("dfu (default) or xmodem."),
                                    QStringLiteral("method"), QStringLiteral("dfu"));
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Accept update prompts and questions."));
    const QCommandLineOption registry(QStringLiteral("registry-url"), QStringLiteral("Endpoint registry URL."),
                                      QStringLiteral("url"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("Extra CA certificate file for the telemetry services."),
                                    QStringLiteral("file"));
    const QCommandLineOption nolog(QStringLiteral("nolog"), QStringLiteral("Do not report to the support service."));
    parser.addOptions({catalogue, package, device, method, yes, registry, caFile, nolog});
    parser.addPositionalArgument(QStringLiteral("task"), QStringLiteral("Optional: tables save|verify|restore."));
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << Qt::endl;
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    const QString methodText = parser.value(method).toLower();
    if (methodText != QStringLiteral("dfu") && methodText != QStringLiteral("xmodem")) {
        err << "--method must be dfu or xmodem" << Qt::endl;
        return ExitUsage;
    }
    const QStringList positional = parser.positionalArguments();
    const bool tablesTask = !positional.isEmpty();
    if (tablesTask
        && (positional.size() != 2 || positional[0] != QStringLiteral("tables")
            || !QStringList {QStringLiteral("save"), QStringLiteral("verify"), QStringLiteral("restore")}.contains(
                positional[1]))) {
        err << "usage: tessaro-cli [options] tables save|verify|restore" << Qt::endl;
        return ExitUsage;
    }

    if (parser.isSet(registry))
        SetProgramSettingForRun(telemetry::RegistryUrlKey, parser.value(registry));
    if (parser.isSet(caFile))
        SetProgramSettingForRun(telemetry::CaFileKey, parser.value(caFile));

    virt::InstallVirtualDriver();
    TTerminalUserInterface::TOptions uiOptions;
    uiOptions.AssumeYes = parser.isSet(yes);
    uiOptions.Package = parser.value(package);
    uiOptions.Device = parser.isSet(device) ? parser.value(device).toInt() : -1;
    TTerminalUserInterface ui(uiOptions, out, err, in);
    SetUserInterface(&ui);

    if (tablesTask)
        return RunTables(positional[1], ui);

    TCliView view(methodText == QStringLiteral("xmodem") ? 1 : 0);
    TWorkflowOptions options;
    options.CatalogueUrl = parser.value(catalogue);
    TMainWorkflow workflow(view, options);
    // Only the flag turns reporting off: an option's value (a package or file name) may well
    // contain "nolog" and must not.
    QStringList arguments;
    if (parser.isSet(nolog))
        arguments << QStringLiteral("NOLOG");

    bool created = false;
    Guarded(ui, [&] { created = workflow.FormCreate(arguments); });
    if (!created)
        return ExitStartupFailed;
    Guarded(ui, [&] { workflow.FormShow(); });
    int status = ExitPackageNotLoaded;
    if (!view.CloseRequested) {
        Guarded(ui, [&] { workflow.CheckConnectButtonClick(); });
        status = int(workflow.LastOutcome());
        if (status < 0)
            status = int(TCheckOutcome::Error);
    }
    workflow.FormClose();
    SetUserInterface(nullptr);
    return status;
}
