#include "clioptions.h"

#include "cli/jsonevents.h"
#include "tessaro/version.h"

#include <QCommandLineParser>

namespace tessaro {
namespace {

const QString Description
    = QStringLiteral("Updates the firmware of a Veltrona cash register from the maker's catalogue.\n"
                     "  tessaro-cli [options]                     the whole update\n"
                     "  tessaro-cli [options] tables save|verify|restore [--from FILE]   the settings tables alone\n"
                     "  tessaro-cli cache list|clear              the kept packages and catalogues\n"
                     "  tessaro-cli history [--serial S] [--json] what was done to which register, and how it ended\n"
                     "  tessaro-cli --package-file PATH.zip [options]   the whole update from a package on disk\n"
                     "  tessaro-cli recover [--serial S] [--package-file PATH.zip] [--yes]   finishes an update that\n"
                     "      left the register in DFU mode: the history names the package (taken from the cache, the\n"
                     "      file given, or asked for) and the rule; the image is written again with the DFU tool, the\n"
                     "      pending table backup restored and the result verified\n"
                     "A downloaded package and catalogue are kept in the user's cache folder (setting Cache/MaxBytes,\n"
                     "default 1 GiB): the next run asks the server whether they changed, and works from them when\n"
                     "the server cannot be reached. --catalogue may name a file (a path or file://).\n"
                     "Every device check is recorded in the update history (history.jsonl in the user's data\n"
                     "folder, setting History/MaxBytes, default 16 MiB, rotated into history.jsonl.1 to .3).\n"
                     "With --json every command writes only JSON objects, one per line, on standard output,\n"
                     "the last one the \"exit\" event, and everything meant for people on standard error.\n"
                     "--log FILE (setting Log/File; Log/MaxFileSize in MiB, default 10; Log/MaxFileCount, default 5)\n"
                     "writes a diagnostics log of the run's steps for support; it never holds a password or key.\n"
                     "--all-devices checks and updates every configured logical device in turn and ends with a\n"
                     "summary; its exit status is the worst of theirs, worst first: 3, 2, 9, 5, 6, 7, 13, 4, 8, 1, 0\n"
                     "(a register left unchecked after Ctrl+C counts as 1).\n\n"
                     "Exit status: 0 the device runs the latest version; 1 not updated (declined); 2 bootloader\n"
                     "step failed; 3 firmware step failed; 4 unsupported model; 5 no answer; 6 wrong mode;\n"
                     "7 bootloader version unreadable; 8 device choice cancelled; 9 an error ended the check;\n"
                     "10 no package chosen or catalogue unreadable; 11 package not loaded; 12 tables task failed;\n"
                     "13 another run is working with the same register; 14 cache task failed;\n"
                     "15 history unreadable; 16 no logical device with the --device number (or none at all\n"
                     "for --all-devices); 64 usage.");

void AddOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("catalogue"),
         QStringLiteral("Catalogue URL, or a catalogue file (path or file://) whose relative package paths are read "
                        "beside it."),
         QStringLiteral("url")},
        {QStringLiteral("package-file"), QStringLiteral("Update from this package file; no catalogue is read."),
         QStringLiteral("file")},
        {QStringLiteral("package"), QStringLiteral("Catalogue entry: its number (from 1) or exact name."),
         QStringLiteral("entry")},
        {QStringLiteral("device"), QStringLiteral("Logical device row (from 0) when several are registered."),
         QStringLiteral("row")},
        {QStringLiteral("method"), QStringLiteral("dfu (default) or xmodem."), QStringLiteral("method"),
         QStringLiteral("dfu")},
        {QStringLiteral("yes"), QStringLiteral("Accept update prompts and questions.")},
        {QStringLiteral("registry-url"), QStringLiteral("Endpoint registry URL."), QStringLiteral("url")},
        {QStringLiteral("ca-file"), QStringLiteral("Extra CA certificate file for the telemetry services."),
         QStringLiteral("file")},
        {QStringLiteral("trust-root"),
         QStringLiteral("The maker's root.json for this run (setting Trust/RootFile): the catalogue and the package "
                        "must carry the maker's signatures."),
         QStringLiteral("file")},
        {QStringLiteral("nolog"), QStringLiteral("Do not report to the support service.")},
        {QStringLiteral("from"),
         QStringLiteral("tables restore: the backup file to restore (asks first when it was taken from another "
                        "serial)."),
         QStringLiteral("file")},
        {QStringLiteral("serial"),
         QStringLiteral("history: only the records of this register; recover: the register to finish."),
         QStringLiteral("serial")},
        {QStringLiteral("log"),
         QStringLiteral("Write a diagnostics log of the run's steps to this file (setting Log/File)."),
         QStringLiteral("file")},
        {QStringLiteral("verbose"), QStringLiteral("Write the diagnostics log's lines to standard error too.")},
        {QStringLiteral("all-devices"),
         QStringLiteral("Check and update every configured logical device in turn, then print a summary.")},
        {QStringLiteral("json"),
         QStringLiteral("Only JSON objects, one per line, on standard output: per event of the run, per cache "
                        "entry or per history record, then the \"exit\" event.")},
    });
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("Optional: tables save|verify|restore, cache list|clear, history or recover."));
}

// The usage error in the arguments the parser accepted; empty when there is none.
QString UsageError(const QCommandLineParser &parser)
{
    const QString method = parser.value(QStringLiteral("method")).toLower();
    if (method != QStringLiteral("dfu") && method != QStringLiteral("xmodem"))
        return QStringLiteral("--method must be dfu or xmodem");
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    if (command == QStringLiteral("cache")) {
        if (positional.size() != 2
            || (positional[1] != QStringLiteral("list") && positional[1] != QStringLiteral("clear")))
            return QStringLiteral("usage: tessaro-cli cache list|clear");
    } else if (command == QStringLiteral("history")) {
        if (positional.size() != 1)
            return QStringLiteral("usage: tessaro-cli history [--serial S] [--json]");
    } else if (command == QStringLiteral("recover")) {
        if (positional.size() != 1)
            return QStringLiteral("usage: tessaro-cli recover [--serial S] [--package-file PATH.zip] [--yes]");
    } else if (!positional.isEmpty()) {
        const QStringList tasks = {QStringLiteral("save"), QStringLiteral("verify"), QStringLiteral("restore")};
        if (positional.size() != 2 || command != QStringLiteral("tables") || !tasks.contains(positional[1]))
            return QStringLiteral("usage: tessaro-cli [options] tables save|verify|restore");
    }
    if (parser.isSet(QStringLiteral("from"))
        && !(command == QStringLiteral("tables") && positional.value(1) == QStringLiteral("restore")))
        return QStringLiteral("--from is for tables restore only");
    if (parser.isSet(QStringLiteral("device"))) {
        // A row that is not a number must not quietly become row 0: that is another register.
        bool number = false;
        const int row = parser.value(QStringLiteral("device")).toInt(&number);
        if (!number || row < 0)
            return QStringLiteral("--device must be a row number from 0");
    }
    if (parser.isSet(QStringLiteral("device"))
        && (command == QStringLiteral("cache") || command == QStringLiteral("history")))
        return QStringLiteral("--device is for the update and tables tasks only");
    if (parser.isSet(QStringLiteral("all-devices"))) {
        if (parser.isSet(QStringLiteral("device")))
            return QStringLiteral("--all-devices and --device cannot be given together");
        if (!positional.isEmpty())
            return QStringLiteral("--all-devices is for the update only");
    }
    const bool recover = command == QStringLiteral("recover");
    if (parser.isSet(QStringLiteral("serial")) && command != QStringLiteral("history") && !recover)
        return QStringLiteral("--serial is for history and recover only");
    if (parser.isSet(QStringLiteral("package-file")) && !positional.isEmpty() && !recover)
        return QStringLiteral("--package-file is for the update and recover only");
    return {};
}

std::optional<QString> OptionalValue(const QCommandLineParser &parser, const QString &name)
{
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

TCliOptions ReadOptions(const QCommandLineParser &parser)
{
    TCliOptions options;
    options.CatalogueUrl = parser.value(QStringLiteral("catalogue"));
    options.Package = parser.value(QStringLiteral("package"));
    if (parser.isSet(QStringLiteral("device")))
        options.Device = parser.value(QStringLiteral("device")).toInt();
    options.XModem = parser.value(QStringLiteral("method")).toLower() == QStringLiteral("xmodem");
    options.AssumeYes = parser.isSet(QStringLiteral("yes"));
    options.RegistryUrl = OptionalValue(parser, QStringLiteral("registry-url"));
    options.CaFile = OptionalValue(parser, QStringLiteral("ca-file"));
    options.TrustRoot = OptionalValue(parser, QStringLiteral("trust-root"));
    options.NoLog = parser.isSet(QStringLiteral("nolog"));
    options.PackageFile = parser.value(QStringLiteral("package-file"));
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    if (command == QStringLiteral("tables")) {
        options.Command = TCliCommand::Tables;
        options.TablesTask = positional.value(1);
    } else if (command == QStringLiteral("cache")) {
        options.Command = TCliCommand::Cache;
        options.CacheTask = positional.value(1);
    } else if (command == QStringLiteral("history")) {
        options.Command = TCliCommand::History;
    } else if (command == QStringLiteral("recover")) {
        options.Command = TCliCommand::Recover;
    }
    options.FromFile = parser.value(QStringLiteral("from"));
    options.Serial = parser.value(QStringLiteral("serial"));
    options.Json = parser.isSet(QStringLiteral("json"));
    options.LogFile = parser.value(QStringLiteral("log"));
    options.Verbose = parser.isSet(QStringLiteral("verbose"));
    options.AllDevices = parser.isSet(QStringLiteral("all-devices"));
    return options;
}

} // namespace

std::variant<TCliOptions, int> ParseCliOptions(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    AddOptions(parser);
    const bool parsed = parser.parse(arguments);
    // The parser reads every argument even when one is wrong, so --json is known either way.
    std::optional<TJsonEventWriter> events;
    if (parser.isSet(QStringLiteral("json")))
        events.emplace(out);
    const auto usage = [&](const QString &error) {
        err << error << Qt::endl;
        if (events) {
            events->MessageShown(TMsgKind::Error, error);
            events->Exit(int(TCliExit::Usage));
        }
        return int(TCliExit::Usage);
    };
    if (!parsed)
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        (events ? err : out) << parser.helpText();
        if (events)
            events->Exit(0);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        if (events) {
            events->Write("version", {{"version", TessaroVersion}});
            events->Exit(0);
        } else {
            out << "tessaro-cli " << TessaroVersion << Qt::endl;
        }
        return 0;
    }
    if (const QString error = UsageError(parser); !error.isEmpty())
        return usage(error);
    return ReadOptions(parser);
}

} // namespace tessaro
