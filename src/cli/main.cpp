// tessaro-cli: the update workflow in a terminal, for headless and scripted use.
#include "app/mainworkflow.h"
#include "cli/terminalui.h"
#include "device/untdriver.h"
#include "device/virtual/virtualdevices.h"
#include "log/logfile.h"
#include "tables/devicelock.h"
#include "tables/tablesutils.h"
#include "telemetry/telemetrysettings.h"
#include "tessaro/version.h"
#include "util/clock.h"
#include "util/context.h"
#include "util/errorboundary.h"
#include "util/settings.h"
#include "util/usertexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

using namespace tessaro;

namespace {

// Exit statuses: the check's outcome (0 = the device ends on the latest version), then start-up.
enum TExitStatus {
    ExitStartupFailed = 10, // the catalogue could not be read or no package was chosen
    ExitPackageNotLoaded = 11, // the package could not be downloaded or unpacked
    ExitTablesFailed = 12, // "tables" service task failed
    ExitDeviceBusy = 13, // another run holds the register's lock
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

// Restores the tables: from a chosen file (a backup of another serial after the user agrees),
// else the pending copy of an unfinished update when the user takes it, else tables.json.
bool RestoreTask(TTableOperations &tables, const QString &serial, const QString &fromFile, IUserInterface &ui)
{
    if (!fromFile.isEmpty()) {
        const QString backupSerial = BackupFileSerial(fromFile);
        if (backupSerial != serial
            && !ui.AskYesNo(texts::ApplicationTitle,
                            QStringLiteral("Файл %1 снят с ККТ %2, а подключена ККТ %3. Восстановить таблицы из него?")
                                .arg(fromFile, backupSerial, serial))) {
            ui.ShowMessage(TMsgKind::Error, QStringLiteral("Восстановление таблиц отменено."));
            return false;
        }
        if (!tables.Restore(fromFile, true))
            return false;
        // The copy was pending for the device it came from; it has now been restored.
        if (QFileInfo(PendingBackupFor(backupSerial)) == QFileInfo(fromFile))
            ClearPendingBackup(backupSerial);
        return true;
    }
    const QString pending = PendingBackupFor(serial);
    if (!pending.isEmpty()
        && ui.AskYesNo(texts::ApplicationTitle,
                       QStringLiteral("Найдена резервная копия таблиц ККТ %1, снятая перед незавершённым "
                                      "обновлением:\r\n%2\r\nВосстановить её?")
                           .arg(serial, pending))) {
        if (!tables.Restore(pending))
            return false;
        ClearPendingBackup(serial);
        return true;
    }
    return tables.Restore();
}

int RunTables(TContext &context, const QString &task, const QString &fromFile)
{
    IUserInterface &ui = context.Ui;
    TTableOperations tables(context);
    bool ok = false;
    bool busy = false;
    std::unique_ptr<TDeviceLock> lock; // held to the end of the task
    const bool ran = RunGuarded(ui, [&] {
        const QString serial = ReadECRSerial(context.Driver.Get());
        lock = TDeviceLock::TryAcquire(serial);
        if (!lock) {
            busy = true;
            ui.ShowMessage(TMsgKind::Error, DeviceBusyText(serial));
            return;
        }
        if (task == QStringLiteral("save")) {
            tables.Save();
            ok = true;
            ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables saved."));
        } else if (task == QStringLiteral("verify")) {
            ok = tables.Verify();
            if (!ok)
                ui.ShowMessage(TMsgKind::Error, tables.VerifyErrorText());
            else
                ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables match the backup."));
        } else {
            ok = RestoreTask(tables, serial, fromFile, ui);
            if (ok)
                ui.ShowMessage(TMsgKind::Information, QStringLiteral("Tables restored."));
        }
    });
    if (busy)
        return ExitDeviceBusy;
    return ran && ok ? 0 : ExitTablesFailed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TessaroVersion));
    QTextStream out(stdout), err(stderr), in(stdin);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Updates the firmware of a Veltrona cash register from the maker's catalogue.\n"
        "  tessaro-cli [options]                     the whole update\n"
        "  tessaro-cli [options] tables save|verify|restore [--from FILE]   the settings tables alone\n\n"
        "Exit status: 0 the device runs the latest version; 1 not updated (declined); 2 bootloader\n"
        "step failed; 3 firmware step failed; 4 unsupported model; 5 no answer; 6 wrong mode;\n"
        "7 bootloader version unreadable; 8 device choice cancelled; 9 an error ended the check;\n"
        "10 no package chosen or catalogue unreadable; 11 package not loaded; 12 tables task failed;\n"
        "13 another run is working with the same register; 64 usage."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("tables restore: the backup file to restore (asks first when it was "
                                                 "taken from another serial)."),
                                  QStringLiteral("file"));
    parser.addOptions({catalogue, package, device, method, yes, registry, caFile, nolog, from});
    parser.addPositionalArgument(QStringLiteral("task"), QStringLiteral("Optional: tables save|verify|restore."));
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << Qt::endl;
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << Qt::endl;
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
    if (parser.isSet(from) && !(tablesTask && positional[1] == QStringLiteral("restore"))) {
        err << "--from is for tables restore only" << Qt::endl;
        return ExitUsage;
    }

    TProgramSettings &settings = ProcessSettings();
    if (parser.isSet(registry))
        settings.SetForRun(telemetry::RegistryUrlKey, parser.value(registry));
    if (parser.isSet(caFile))
        settings.SetForRun(telemetry::CaFileKey, parser.value(caFile));

    TTerminalUserInterface::TOptions uiOptions;
    uiOptions.AssumeYes = parser.isSet(yes);
    uiOptions.Package = parser.value(package);
    uiOptions.Device = parser.isSet(device) ? parser.value(device).toInt() : -1;
    TTerminalUserInterface ui(uiOptions, out, err, in);
    TDriverHost driver(virt::VirtualDriverFactory(), &Clock());
    TContext context {ui, Clock(), settings, LogFile(), driver};

    if (tablesTask)
        return RunTables(context, positional[1], parser.value(from));

    TCliView view(methodText == QStringLiteral("xmodem") ? 1 : 0);
    TWorkflowOptions options;
    options.CatalogueUrl = parser.value(catalogue);
    TMainWorkflow workflow(context, view, options);
    // Only the flag turns reporting off: an option's value (a package or file name) may well
    // contain "nolog" and must not.
    QStringList arguments;
    if (parser.isSet(nolog))
        arguments << QStringLiteral("NOLOG");

    bool created = false;
    RunGuarded(ui, [&] { created = workflow.FormCreate(arguments); });
    if (!created)
        return ExitStartupFailed;
    RunGuarded(ui, [&] { workflow.FormShow(); });
    // The start-up has shown why the package is missing; without it there is nothing to check.
    int status = ExitPackageNotLoaded;
    if (!view.CloseRequested && workflow.PackageLoaded()) {
        RunGuarded(ui, [&] { workflow.CheckConnectButtonClick(); });
        status = int(workflow.LastOutcome());
        if (status < 0)
            status = int(TCheckOutcome::Error);
    }
    workflow.FormClose();
    return status;
}
