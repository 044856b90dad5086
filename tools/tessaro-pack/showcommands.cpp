/*
 * Runs the read-only subcommands catalogue, rules and match. Each parses a catalogue or a rules
 * file with the program's own readers and prints the result: JSON or a number on stdout, warnings
 * and errors on stderr. RunShowCommand dispatches by command name and returns -1 for a name it
 * does not handle, so the caller can try other commands. Otherwise its value is the exit status: 2
 * for bad arguments, 1 when the input cannot be used.
 */
#include "showcommands.h"

#include "package/catalogue.h"
#include "package/fwrules.h"
#include "package/inetutils.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/jsonwriter.h"

#include <QFile>
#include <QMap>
#include <cstdio>
#include <optional>

namespace tessaro::pack {
namespace {

constexpr int ExitError = 1;
constexpr int ExitUsage = 2;

void PrintLine(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stream, "%s\n", bytes.constData());
}

void PrintJson(const TJson &value)
{
    // The JSON is written as UTF-8, on one line followed by a newline.
    const std::string text = WriteJson(value, TJsonForm::Utf8);
    std::fprintf(stdout, "%s\n", text.c_str());
}

int Usage(const char *text)
{
    std::fprintf(stderr, "Usage: tessaro-pack %s\n", text);
    return ExitUsage;
}

TCatalogue ReadCatalogueFrom(const QString &source)
{
    if (source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return FetchCatalogue(source);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot read %1: %2").arg(source, file.errorString()));
    return ReadCatalogue(SplitLines(DecodeText(file.readAll())));
}

int RunCatalogue(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return Usage("catalogue FILE|URL");
    const TCatalogue catalogue = ReadCatalogueFrom(arguments.first());
    // A catalogue that is not Ok prints only its message.
    if (!catalogue.Ok) {
        PrintLine(stderr, catalogue.Message);
        return ExitError;
    }
    TJson entries = TJson::array();
    for (const TFirmwareInfo &entry : catalogue.Entries)
        entries.push_back({{"name", U8(entry.FFirmwareName)},
                           {"url", U8(entry.FFileName)},
                           {"description", U8(entry.FFirmwareInfo)}});
    PrintJson(entries);
    // An Ok catalogue with a message still prints its entries first, then the message, and exits
    // with status 1, so partial results stay visible.
    if (!catalogue.Message.isEmpty()) {
        PrintLine(stderr, catalogue.Message);
        return ExitError;
    }
    return 0;
}

// Loads the rules or says why not; nullopt when the file has no usable rules.
std::optional<TFWRules> LoadOrReport(const QString &fileName)
{
    TFWRules rules;
    QString error;
    QStringList notes;
    const bool loaded = LoadRules(fileName, rules, error, notes);
    // Notes are printed whether or not loading succeeds, each flattened onto one line.
    for (const QString &note : notes)
        PrintLine(stderr,
                  QStringLiteral("warning: ") + QString(note).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    if (loaded)
        return rules;
    PrintLine(stderr, error);
    return std::nullopt;
}

int RunRules(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return Usage("rules FILE");
    const std::optional<TFWRules> rules = LoadOrReport(arguments.first());
    if (!rules)
        return ExitError;
    PrintJson(RulesToJson(*rules));
    return 0;
}

// The file name is the only positional argument. Each option must be given once and must have a
// value; any repeat or a second file name shows the usage.
int RunMatch(const QStringList &arguments)
{
    const char *usage = "match FILE --firmware TEXT --build N --bootloader N --level 1|2";
    QString file;
    QMap<QString, QString> options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(QLatin1String("--"))) {
            if (i + 1 >= arguments.size() || options.contains(argument))
                return Usage(usage);
            options.insert(argument, arguments[++i]);
        } else if (file.isEmpty()) {
            file = argument;
        } else {
            return Usage(usage);
        }
    }
    const QStringList required {QStringLiteral("--firmware"), QStringLiteral("--build"), QStringLiteral("--bootloader"),
                                QStringLiteral("--level")};
    // Exactly four options are required, as many as the required list holds.
    if (file.isEmpty() || options.size() != required.size())
        return Usage(usage);
    TECRFwInfo identity;
    bool buildOk = false, bootloaderOk = false, levelOk = false;
    // The firmware text is converted by ToAnsi before matching, since the rules are compared
    // against the identity in that form.
    identity.firmware = ToAnsi(options.value(QStringLiteral("--firmware")));
    identity.build = options.value(QStringLiteral("--build")).toInt(&buildOk);
    identity.bootloader = options.value(QStringLiteral("--bootloader")).toInt(&bootloaderOk);
    const int level = options.value(QStringLiteral("--level")).toInt(&levelOk);
    // Any non-numeric build, bootloader or level, or a level other than 1 or 2, shows the usage
    // before the rules are read.
    if (!buildOk || !bootloaderOk || !levelOk || (level != 1 && level != 2))
        return Usage(usage);

    const std::optional<TFWRules> rules = LoadOrReport(file);
    if (!rules)
        return ExitError;
    // Prints FindRule's integer result on its own line; the exit status is 0 whatever it returns.
    std::fprintf(stdout, "%d\n", FindRule(identity, *rules, level));
    return 0;
}

} // namespace

int RunShowCommand(const QString &command, const QStringList &arguments)
{
    if (command == QLatin1String("catalogue"))
        return RunCatalogue(arguments);
    if (command == QLatin1String("rules"))
        return RunRules(arguments);
    if (command == QLatin1String("match"))
        return RunMatch(arguments);
    return -1;
}

} // namespace tessaro::pack
