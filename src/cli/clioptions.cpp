/*
 * Turns the command line into TCliOptions or an exit status. ParseCliOptions has AddOptions
 * declare every option, then parses the arguments. It answers --help and --version itself, then
 * lets UsageError check values and combinations, handing "history" to HistoryUsageError. Only then
 * does ReadOptions copy values, so ReadOptions relies on the numbers and combinations already
 * being checked. When --json is set, every early return also writes its JSON events to out, ending
 * with an "exit" event.
 */
#include "clioptions.h"

#include "app/exitstatus.h"
#include "cli/jsonevents.h"
#include "tessaro/version.h"

#include <QCommandLineParser>

namespace tessaro {
namespace {

// The commands, then every exit status as the one table has it.
QString Description()
{
    // The fixed text is followed by the statuses worst first, a note with two status numbers
    // filled in, and the generated exit-status table.
    return QStringLiteral(
               "Updates the firmware of a Veltrona cash register from the maker's catalogue.\n"
               "  tessaro-cli [options]                     the whole update\n"
               "  tessaro-cli [options] tables save|verify|restore [--from FILE]   the settings tables alone\n"
               "  tessaro-cli cache list|clear              the kept packages and catalogues\n"
               "  tessaro-cli history [--serial S] [--json] what was done to which register, and how it ended\n"
               "  tessaro-cli history --certificate [--serial S] [--last | N] -o FILE.pdf   the printable\n"
               "      certificate of one check (the last one by default, or the Nth from 1, oldest first, as\n"
               "      \"history\" lists them) for the engineer and the customer to sign\n"
               "  tessaro-cli --package-file PATH.zip [options]   the whole update from a package on disk\n"
               "  tessaro-cli plan [options]                the passes the update would take from the\n"
               "      register's identity (rule, image, versions before and after, settings kept, table\n"
               "      changes, waits);\n"
               "      nothing is written to the register and no report is sent. --dry-run is the same: the\n"
               "      update stopped where its first prompt would be; with --all-devices, one plan per register\n"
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
               "summary; its exit status is the worst of theirs, worst first: ")
        + ExitStatusesWorstFirst()
        + QStringLiteral(
              "\n(a register left unchecked after Ctrl+C counts as %1; none configured: %2). With --jobs N (and\n"
              "--yes) up to N registers are checked at the same time, each line prefixed with its device's name.\n\n"
              "Exit status:\n")
              .arg(int(NotCheckedOutcome.Status))
              .arg(int(TExitStatus::NoSuchDevice))
        + ExitStatusList(96);
}

void AddOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Description());
    parser.addHelpOption();
    parser.addVersionOption();
    // Entries with a value name take a value; those without are flags. "method" also has a
    // default, so its value reads "dfu" when the option is absent. "o" and "output" name one
    // option, so isSet and value accept either name.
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
        {QStringLiteral("yes"),
         QStringLiteral("Accept update prompts and questions; the question before flashing over a backup that "
                        "does not match is still asked (no answer is No).")},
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
        {QStringLiteral("dry-run"),
         QStringLiteral("The update up to its first prompt, then the plan of its passes (as the plan command).")},
        {QStringLiteral("certificate"),
         QStringLiteral("history: write the printable certificate (PDF) of one check to the -o file.")},
        {QStringLiteral("last"), QStringLiteral("history --certificate: the last check (the default).")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("history --certificate: the PDF file to write."),
         QStringLiteral("file")},
        {QStringLiteral("log"),
         QStringLiteral("Write a diagnostics log of the run's steps to this file (setting Log/File)."),
         QStringLiteral("file")},
        {QStringLiteral("verbose"), QStringLiteral("Write the diagnostics log's lines to standard error too.")},
        {QStringLiteral("all-devices"),
         QStringLiteral("Check and update every configured logical device in turn, then print a summary.")},
        {QStringLiteral("jobs"),
         QStringLiteral("--all-devices: check up to this many registers at the same time (default 1; above 1 "
                        "needs --yes)."),
         QStringLiteral("n")},
        {QStringLiteral("json"),
         QStringLiteral("Only JSON objects, one per line, on standard output: per event of the run, per cache "
                        "entry or per history record, then the \"exit\" event.")},
    });
    QCommandLineOption packageUrl(QStringLiteral("package-url"),
                                  QStringLiteral("The address the package file came from."), QStringLiteral("url"));
    packageUrl.setFlags(QCommandLineOption::HiddenFromHelp); // only for the runs --jobs starts
    // ReadOptions copies it into PackageFileUrl; it stays out of --help.
    parser.addOption(packageUrl);
    // Declared only for the help text. The parser takes any number of positionals, and UsageError
    // checks how many each command allows.
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("Optional: tables save|verify|restore, cache list|clear, history, recover or plan."));
}

// "history" and its certificate: one check chosen by --last or its number, written to -o.
QString HistoryUsageError(const QCommandLineParser &parser)
{
    // positional[0] is "history" here; a second positional is a check number.
    const QStringList positional = parser.positionalArguments();
    const bool certificate = parser.isSet(QStringLiteral("certificate"));
    // Without --certificate nothing may follow "history".
    if (!certificate) {
        if (positional.size() != 1)
            return QStringLiteral("usage: tessaro-cli history [--serial S] [--json]");
        return {};
    }
    const QString usage
        = QStringLiteral("usage: tessaro-cli history --certificate [--serial S] [--last | N] -o FILE.pdf");
    // -o is required, and at most one check number is allowed: "history --certificate 3 -o a.pdf"
    // gives ["history", "3"].
    if (positional.size() > 2 || parser.value(QStringLiteral("output")).isEmpty())
        return usage;
    if (positional.size() == 2) {
        if (parser.isSet(QStringLiteral("last")))
            return QStringLiteral("--last and a check number exclude each other");
        // Any whole number is a check's number; one that names no check is told as such, not as usage.
        bool number = false;
        // toInt accepts "0" and "-2" as numbers, while "abc" or "3x" fail and are reported as
        // usage.
        positional[1].toInt(&number);
        if (!number)
            return usage;
    }
    return {};
}

// The usage error in the arguments the parser accepted; empty when there is none.
QString UsageError(const QCommandLineParser &parser)
{
    // Case-insensitive: "DFU" passes, and ReadOptions lowercases the value the same way.
    const QString method = parser.value(QStringLiteral("method")).toLower();
    if (method != QStringLiteral("dfu") && method != QStringLiteral("xmodem"))
        return QStringLiteral("--method must be dfu or xmodem");
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    // Each command checks its own count of positionals.
    if (command == QStringLiteral("cache")) {
        if (positional.size() != 2
            || (positional[1] != QStringLiteral("list") && positional[1] != QStringLiteral("clear")))
            return QStringLiteral("usage: tessaro-cli cache list|clear");
    } else if (command == QStringLiteral("history")) {
        if (const QString error = HistoryUsageError(parser); !error.isEmpty())
            return error;
    } else if (command == QStringLiteral("plan")) {
        if (positional.size() != 1)
            return QStringLiteral("usage: tessaro-cli plan [options]");
    } else if (command == QStringLiteral("recover")) {
        if (positional.size() != 1)
            return QStringLiteral("usage: tessaro-cli recover [--serial S] [--package-file PATH.zip] [--yes]");
    } else if (!positional.isEmpty()) {
        const QStringList tasks = {QStringLiteral("save"), QStringLiteral("verify"), QStringLiteral("restore")};
        if (positional.size() != 2 || command != QStringLiteral("tables") || !tasks.contains(positional[1]))
            return QStringLiteral("usage: tessaro-cli [options] tables save|verify|restore");
    }
    // --from is accepted only with "tables restore"; with anything else it is refused, not
    // ignored.
    if (parser.isSet(QStringLiteral("from"))
        && !(command == QStringLiteral("tables") && positional.value(1) == QStringLiteral("restore")))
        return QStringLiteral("--from is for tables restore only");
    if (parser.isSet(QStringLiteral("device"))) {
        // A row that is not a number must not quietly become row 0: that is another register.
        bool number = false;
        // toInt accepts a leading "+" but fails on "1a", so a malformed row is refused and never
        // read as 0.
        const int row = parser.value(QStringLiteral("device")).toInt(&number);
        if (!number || row < 0)
            return QStringLiteral("--device must be a row number from 0");
    }
    // The row still reaches the update, tables, plan and recover commands.
    if (parser.isSet(QStringLiteral("device"))
        && (command == QStringLiteral("cache") || command == QStringLiteral("history")))
        return QStringLiteral("--device is for the update and tables tasks only");
    // Any command at all, "plan" included, refuses --dry-run.
    if (parser.isSet(QStringLiteral("dry-run")) && !positional.isEmpty())
        return QStringLiteral("--dry-run is for the update only");
    const bool certificate = command == QStringLiteral("history") && parser.isSet(QStringLiteral("certificate"));
    // The long spelling is kept for the message. The parser's name is everything after the last
    // hyphen: "--certificate" gives "certificate", and "-o" gives "o".
    for (const QString &option : {QStringLiteral("--certificate"), QStringLiteral("--last"), QStringLiteral("-o")}) {
        if (parser.isSet(option.mid(option.lastIndexOf(u'-') + 1)) && !certificate)
            return option + QStringLiteral(" is for history --certificate only");
    }
    // With --all-devices, only the update (no command) or "plan" is allowed.
    if (parser.isSet(QStringLiteral("all-devices"))) {
        if (parser.isSet(QStringLiteral("device")))
            return QStringLiteral("--all-devices and --device cannot be given together");
        if (!positional.isEmpty() && command != QStringLiteral("plan"))
            return QStringLiteral("--all-devices is for the update and plan only");
    }
    // An empty root would quietly make the run unverified: the user asked for signatures.
    if (parser.isSet(QStringLiteral("trust-root")) && parser.value(QStringLiteral("trust-root")).trimmed().isEmpty())
        return QStringLiteral("--trust-root needs the path of the maker's root.json");
    // A malformed or zero job count is reported before the missing --all-devices or --yes, so the
    // first message names the value itself.
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool number = false;
        const int jobs = parser.value(QStringLiteral("jobs")).toInt(&number);
        if (!number || jobs < 1)
            return QStringLiteral("--jobs must be a number from 1");
        if (!parser.isSet(QStringLiteral("all-devices")))
            return QStringLiteral("--jobs is for --all-devices only");
        // Questions to several registers at once cannot be answered one by one.
        if (jobs > 1 && !parser.isSet(QStringLiteral("yes")))
            return QStringLiteral("--jobs above 1 needs --yes");
    }
    const bool recover = command == QStringLiteral("recover");
    // "history" and "recover" are the only commands that take --serial.
    if (parser.isSet(QStringLiteral("serial")) && command != QStringLiteral("history") && !recover)
        return QStringLiteral("--serial is for history and recover only");
    // --package-file is refused with tables, cache and history.
    if (parser.isSet(QStringLiteral("package-file")) && !positional.isEmpty() && !recover
        && command != QStringLiteral("plan"))
        return QStringLiteral("--package-file is for the update, plan and recover only");
    return {};
}

// Keeps "not given" apart from "given empty": --registry-url "" yields an empty string, not
// nullopt.
std::optional<QString> OptionalValue(const QCommandLineParser &parser, const QString &name)
{
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

TCliOptions ReadOptions(const QCommandLineParser &parser)
{
    TCliOptions options;
    options.CatalogueUrl = parser.value(QStringLiteral("catalogue"));
    options.Package = parser.value(QStringLiteral("package"));
    // Device keeps its default unless the option was given. toInt needs no check, since UsageError
    // already proved the value a number from 0.
    if (parser.isSet(QStringLiteral("device")))
        options.Device = parser.value(QStringLiteral("device")).toInt();
    // XModem holds only for "xmodem"; the default "dfu" leaves it false.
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
        options.Certificate = parser.isSet(QStringLiteral("certificate"));
        // CheckNumber is set only by a second positional. --last is not read, since it chooses
        // what no number already chooses.
        if (positional.size() == 2)
            options.CheckNumber = positional[1].toInt();
        options.OutputFile = parser.value(QStringLiteral("output"));
    } else if (command == QStringLiteral("recover")) {
        options.Command = TCliCommand::Recover;
    } else if (command == QStringLiteral("plan") || parser.isSet(QStringLiteral("dry-run"))) {
        // Also reached by --dry-run with no command, since UsageError refused --dry-run with any
        // positional.
        options.Command = TCliCommand::Plan;
    }
    // These fields are read for every command; UsageError has already refused them where they do
    // not apply.
    options.FromFile = parser.value(QStringLiteral("from"));
    options.Serial = parser.value(QStringLiteral("serial"));
    options.Json = parser.isSet(QStringLiteral("json"));
    options.LogFile = parser.value(QStringLiteral("log"));
    options.Verbose = parser.isSet(QStringLiteral("verbose"));
    options.AllDevices = parser.isSet(QStringLiteral("all-devices"));
    // Jobs keeps its default unless the option was given.
    if (parser.isSet(QStringLiteral("jobs")))
        options.Jobs = parser.value(QStringLiteral("jobs")).toInt();
    options.PackageFileUrl = parser.value(QStringLiteral("package-url"));
    return options;
}

} // namespace

std::variant<TCliOptions, int> ParseCliOptions(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // parse reports errors without exiting and leaves help and version alone, so this function
    // decides what each of them writes.
    QCommandLineParser parser;
    AddOptions(parser);
    const bool parsed = parser.parse(arguments);
    // The parser reads every argument even when one is wrong, so --json is known either way.
    std::optional<TJsonEventWriter> events;
    // The JSON writer shares out, so under --json out holds only its objects.
    if (parser.isSet(QStringLiteral("json")))
        events.emplace(out);
    // Writes the message to err and, under --json, a "message" event then the "exit" event.
    // Returns the usage status for the caller to exit with.
    const auto usage = [&](const QString &error) {
        err << error << Qt::endl;
        if (events) {
            events->MessageShown(TMsgKind::Error, error);
            events->Exit(int(TExitStatus::Usage));
        }
        return int(TExitStatus::Usage);
    };
    if (!parsed)
        return usage(parser.errorText());
    // Help and version are answered before the usage checks, so they work even alongside options
    // that do not fit together. Under --json the help text goes to err, keeping out for JSON.
    if (parser.isSet(QStringLiteral("help"))) {
        (events ? err : out) << parser.helpText();
        if (events)
            events->Exit(0);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // Under --json the version is an event of its own, followed by the "exit" event.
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
    // The options are the variant's other alternative; the caller tells them from an exit status
    // by which one it holds.
    return ReadOptions(parser);
}

} // namespace tessaro
