#include "clioptions.h"

#include "tessaro/version.h"

#include <QCommandLineParser>

namespace tessaro {
namespace {

const QString Description
    = QStringLiteral("Updates the firmware of a Veltrona cash register from the maker's catalogue.\n"
                     "  tessaro-cli [options]                     the whole update\n"
                     "  tessaro-cli [options] tables save|verify|restore [--from FILE]   the settings tables alone\n\n"
                     "Exit status: 0 the device runs the latest version; 1 not updated (declined); 2 bootloader\n"
                     "step failed; 3 firmware step failed; 4 unsupported model; 5 no answer; 6 wrong mode;\n"
                     "7 bootloader version unreadable; 8 device choice cancelled; 9 an error ended the check;\n"
                     "10 no package chosen or catalogue unreadable; 11 package not loaded; 12 tables task failed;\n"
                     "13 another run is working with the same register; 64 usage.");

void AddOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("catalogue"), QStringLiteral("Catalogue URL."), QStringLiteral("url")},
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
        {QStringLiteral("nolog"), QStringLiteral("Do not report to the support service.")},
        {QStringLiteral("from"),
         QStringLiteral("tables restore: the backup file to restore (asks first when it was taken from another "
                        "serial)."),
         QStringLiteral("file")},
    });
    parser.addPositionalArgument(QStringLiteral("task"), QStringLiteral("Optional: tables save|verify|restore."));
}

// The usage error in the arguments the parser accepted; empty when there is none.
QString UsageError(const QCommandLineParser &parser)
{
    const QString method = parser.value(QStringLiteral("method")).toLower();
    if (method != QStringLiteral("dfu") && method != QStringLiteral("xmodem"))
        return QStringLiteral("--method must be dfu or xmodem");
    const QStringList positional = parser.positionalArguments();
    const QStringList tasks = {QStringLiteral("save"), QStringLiteral("verify"), QStringLiteral("restore")};
    if (!positional.isEmpty()
        && (positional.size() != 2 || positional[0] != QStringLiteral("tables") || !tasks.contains(positional[1])))
        return QStringLiteral("usage: tessaro-cli [options] tables save|verify|restore");
    if (parser.isSet(QStringLiteral("from")) && positional.value(1) != QStringLiteral("restore"))
        return QStringLiteral("--from is for tables restore only");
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
    options.NoLog = parser.isSet(QStringLiteral("nolog"));
    options.TablesTask = parser.positionalArguments().value(1);
    options.FromFile = parser.value(QStringLiteral("from"));
    return options;
}

} // namespace

std::variant<TCliOptions, int> ParseCliOptions(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    AddOptions(parser);
    if (!parser.parse(arguments)) {
        err << parser.errorText() << Qt::endl;
        return int(TCliExit::Usage);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << "tessaro-cli " << TessaroVersion << Qt::endl;
        return 0;
    }
    if (const QString error = UsageError(parser); !error.isEmpty()) {
        err << error << Qt::endl;
        return int(TCliExit::Usage);
    }
    return ReadOptions(parser);
}

} // namespace tessaro
