// tessaro-pack: the maker's side of the package format, and a tool for checking packages.
#include "packbuild.h"
#include "repocommands.h"
#include "showcommands.h"
#include "tufclient.h"

#include "package/packagecipher.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

// The exit status for a failed command; a usage error gives 2.
constexpr int ExitError = 1;
constexpr int ExitUsage = 2;

// Printed to standard error on misuse and to standard output when help is asked for.
const char Usage[] = R"(Usage: tessaro-pack COMMAND ...
  encrypt IN OUT [--password P]       encrypt one file in the package format
  decrypt IN OUT [--password P]       decrypt one package file
  build DIR OUT.zip [--password P]    encrypt every top-level file of DIR into a package
  unpack ZIP DIR [--password P]       extract and decrypt a package into DIR as the program does
  catalogue FILE|URL                  print a firmware catalogue's entries as JSON
  rules FILE                          print a rules file as JSON
  match FILE --firmware TEXT --build N --bootloader N --level 1|2
                                      print the index of the rule that applies
  repo init|publish|rotate ...        the signed repository in TUF's format ("repo --help")
  tuf-client --metadata-dir DIR ...   a TUF client for any repository ("tuf-client --help")
Without --password the package password of the settings is used.
)";

int ShowUsage()
{
    std::fputs(Usage, stderr);
    // Returns the usage status, so callers can return its result directly.
    return ExitUsage;
}

void Print(FILE *stream, const QString &text)
{
    // The text is converted to the local 8-bit encoding before it is printed.
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

// The positional arguments and the optional password of the packing commands; nullopt when
// they do not parse.
struct TPackArgs
{
    QStringList positional;
    std::optional<QString> password;
};

// A password may be given once, as "--password P" or "--password=P"; any other "--" option rejects
// the line. The number of positional arguments is not checked here; the caller checks it.
std::optional<TPackArgs> ParsePackArgs(const QStringList &args)
{
    TPackArgs out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--password")) {
            // A "--password" at the end of the line, with no value after it, is rejected.
            if (i + 1 >= args.size() || out.password)
                return std::nullopt;
            out.password = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--password="))) {
            if (out.password)
                return std::nullopt;
            out.password = arg.mid(11);
        } else if (arg.startsWith(QLatin1String("--"))) {
            return std::nullopt;
        } else {
            out.positional << arg;
        }
    }
    return out;
}

int RunPackCommand(const QString &command, const TPackArgs &args)
{
    // The settings are opened only when no password was given: reading them costs a decryption time.
    const QString password = args.password ? *args.password : tessaro::PackagePassword(tessaro::ProcessSettings());
    // The caller guarantees exactly two positional arguments, so both at() calls are in range.
    const QString &first = args.positional.at(0);
    const QString &second = args.positional.at(1);
    if (command == QLatin1String("encrypt")) {
        // Encrypt and decrypt receive the second positional argument before the first.
        tessaro::EncryptPackageFile(second, first, password);
    } else if (command == QLatin1String("decrypt")) {
        tessaro::DecryptPackageFile(second, first, password);
    } else if (command == QLatin1String("build")) {
        const int warnings = tessaro::pack::BuildPackage(first, second, password);
        // Warnings are only reported: the command still returns 0.
        if (warnings > 0)
            Print(stderr, QStringLiteral("%1 warning(s); %2 written.").arg(warnings).arg(second));
    } else {
        // Only "unpack" reaches this branch, because the caller admits only the four packing
        // commands.
        tessaro::pack::UnpackPackage(first, second, password);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object must exist before arguments() is called.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program's name, so args begins with the command.
    args.removeFirst();
    if (args.isEmpty())
        return ShowUsage();
    const QString command = args.takeFirst();
    // Any of the three spellings prints the usage to standard output and exits with 0.
    if (command == QLatin1String("-h") || command == QLatin1String("--help") || command == QLatin1String("help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    try {
        static const QStringList packCommands
            = {QStringLiteral("encrypt"), QStringLiteral("decrypt"), QStringLiteral("build"), QStringLiteral("unpack")};
        if (packCommands.contains(command)) {
            const std::optional<TPackArgs> parsed = ParsePackArgs(args);
            if (!parsed || parsed->positional.size() != 2)
                return ShowUsage();
            return RunPackCommand(command, *parsed);
        }
        if (command == QLatin1String("repo"))
            return tessaro::pack::RunRepoCommand(args);
        if (command == QLatin1String("tuf-client"))
            return tessaro::pack::RunTufClient(args);
        // -1 means the command is unknown, which is treated as a usage error.
        const int status = tessaro::pack::RunShowCommand(command, args);
        return status < 0 ? ShowUsage() : status;
    } catch (const tessaro::Exception &e) {
        // Both kinds of failure print their message and exit with 1.
        Print(stderr, e.Message());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return ExitError;
}
