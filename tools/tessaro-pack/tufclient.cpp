/*
 * Runs a small TUF client over the program's own verifier, driven entirely by the command line.
 * Parse turns the arguments into TClientArgs. "init" only copies a trusted root to DIR/root.json.
 * Every other command builds a TTrustedRepository from that file and refreshes it through
 * TMetadataFetcher, which maps the repository's "metadata/NAME" requests onto the metadata URL.
 * "download" then passes each target name to DownloadTarget, which leaves a kept file alone when
 * it still matches and otherwise fetches, checks and writes it. A failing target sets the exit
 * status to 1 without stopping the later ones, and any failure before the loop ends the run with
 * 1.
 */
#include "tufclient.h"

#include "package/tufhttpfetcher.h"
#include "trust/tufdelegation.h"
#include "trust/tufmetadata.h"
#include "trust/tufrepository.h"
#include "trust/tufsigning.h"
#include "util/errors.h"
#include "util/jsonread.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace tessaro::pack {
namespace {

// The status Usage promises for any failure; usage errors return it too.
constexpr int ExitFailure = 1;

const char Usage[] = R"(Usage: tessaro-pack tuf-client --metadata-dir DIR COMMAND
  --metadata-dir DIR init TRUSTED_ROOT
      keep TRUSTED_ROOT as DIR/root.json, the root every later command starts from
  --metadata-dir DIR --metadata-url URL refresh
      the client workflow for the top-level roles; DIR keeps what was verified, named without
      versions (root.json, timestamp.json, ...)
  --metadata-dir DIR --metadata-url URL --target-name PATH [--target-name PATH]...
                     --target-base-url URL --target-dir DIR download
      a refresh, then each target in order: found through the delegations, downloaded, checked
      against every hash listed and kept in the target folder under its path quoted into one
      file name; a kept file that still matches is not downloaded again
Exit status 0 when everything succeeded, 1 on any failure. The time is the system clock's.
)";

// Failure messages go to standard error, one per line, so standard output carries only the usage
// text asked for with --help.
void Say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

struct TClientArgs
{
    QString MetadataDir, MetadataUrl, TargetBaseUrl, TargetDir, Command, TrustedRoot;
    QStringList TargetNames;
};

// Options may come before, between or after the positionals. A repeated single-value option keeps
// its last value, while --target-name accumulates. Any unknown "--" option, or a value option
// given as the last argument, rejects the whole line. Each command then checks its own
// requirements: "init" without a root, "init a b", or "refresh" without --metadata-url all give
// nullopt.
std::optional<TClientArgs> Parse(const QStringList &arguments)
{
    TClientArgs out;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Advances i past the consumed value, so the outer loop never treats that value as a
        // positional.
        const auto value = [&](QString &into) {
            if (i + 1 >= arguments.size())
                return false;
            into = arguments[++i];
            return true;
        };
        bool ok = true;
        if (argument == QLatin1String("--metadata-dir"))
            ok = value(out.MetadataDir);
        else if (argument == QLatin1String("--metadata-url"))
            ok = value(out.MetadataUrl);
        else if (argument == QLatin1String("--target-base-url"))
            ok = value(out.TargetBaseUrl);
        else if (argument == QLatin1String("--target-dir"))
            ok = value(out.TargetDir);
        else if (argument == QLatin1String("--target-name")) {
            QString name;
            ok = value(name);
            out.TargetNames << name;
        } else if (argument.startsWith(QLatin1String("--")))
            ok = false;
        else
            positional << argument;
        if (!ok)
            return std::nullopt;
    }
    // Every command needs --metadata-dir, because root.json lives there.
    if (positional.isEmpty() || out.MetadataDir.isEmpty())
        return std::nullopt;
    out.Command = positional.takeFirst();
    // For example, "init root.json" sets TrustedRoot to "root.json", while "refresh extra" falls
    // through to nullopt.
    if (out.Command == QLatin1String("init") && positional.size() == 1)
        out.TrustedRoot = positional[0];
    else if (out.Command == QLatin1String("refresh") && positional.isEmpty() && !out.MetadataUrl.isEmpty())
        ;
    else if (out.Command == QLatin1String("download") && positional.isEmpty() && !out.MetadataUrl.isEmpty()
             && !out.TargetBaseUrl.isEmpty() && !out.TargetDir.isEmpty() && !out.TargetNames.isEmpty())
        ;
    else
        return std::nullopt;
    return out;
}

QString WithSlash(const QString &url)
{
    return url.endsWith(u'/') ? url : url + u'/';
}

// Converts the listed algorithm-to-hex pairs into std::string for CheckTufContent.
std::map<std::string, std::string> HashesOf(const TTufTarget &target)
{
    std::map<std::string, std::string> hashes;
    for (const auto &[algorithm, hex] : target.Hashes)
        hashes[algorithm.toStdString()] = hex.toStdString();
    return hashes;
}

// The repository asks for "metadata/NAME"; here the metadata has an address of its own.
class TMetadataFetcher : public ITufFetcher
{
public:
    explicit TMetadataFetcher(const QString &metadataUrl)
        : FInner(WithSlash(metadataUrl), {})
    { }

    std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) override
    {
        static const QString folder = QStringLiteral("metadata/");
        // "metadata/timestamp.json" is fetched as "timestamp.json" below the metadata URL; a path
        // without the prefix passes through unchanged.
        return FInner.Fetch(path.startsWith(folder) ? path.mid(folder.size()) : path, maxLength);
    }

private:
    THttpTufFetcher FInner;
};

// Whether the file at path is the target as listed.
bool AlreadyThere(const QString &path, const TTufTarget &target)
{
    // The size test is cheap and runs before any read or hash. A mismatch simply means the file
    // has to be downloaded.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() != target.Length)
        return false;
    try {
        // Any read or check failure counts as "not there", so a damaged kept file is downloaded
        // again instead of failing the target.
        CheckTufContent(ReadBoundedFile(path, TInputBound(target.Length)), target.Length, HashesOf(target), path);
        return true;
    } catch (const Exception &) {
        return false;
    }
}

// One target: found, downloaded unless kept already, checked, kept. Raises on every failure.
void DownloadTarget(TTrustedRepository &repository, ITufFetcher &metadata, ITufFetcher &targets, const QString &name,
                    const QString &targetDir)
{
    const std::optional<TTufTarget> target = repository.FindTarget(metadata, name);
    if (!target)
        throw ETrustError(TTrustFailure::NotListed,
                          QStringLiteral("The target %1 is not listed by any role trusted for it.").arg(name));
    // One flat file name, whatever the path holds ("..", "/"): nothing lands outside the folder.
    const QString path = targetDir + u'/' + TufQuote(name);
    if (AlreadyThere(path, *target))
        return;
    // The file is fetched by the repository's path for the name, not by the name itself. The
    // listed length is passed as the limit, so the fetch is bounded by it.
    const QString source = TufQuotePath(repository.TargetFetchPath(name));
    const std::optional<QByteArray> content = targets.Fetch(source, target->Length);
    if (!content)
        throw ETrustError(TTrustFailure::MetadataMissing,
                          QStringLiteral("The repository does not serve the target %1 (%2).").arg(name, source));
    // Nothing is written until the content passes the length and hash check, so a bad download
    // leaves any existing file untouched.
    CheckTufContent(*content, target->Length, HashesOf(*target), name);
    WriteTufFile(path, *content);
}

} // namespace

int RunTufClient(const QStringList &arguments)
{
    // Help counts only as the sole argument; anywhere else, "--help" is an unknown option and a
    // usage error.
    if (arguments.size() == 1 && (arguments[0] == QLatin1String("--help") || arguments[0] == QLatin1String("-h"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const std::optional<TClientArgs> args = Parse(arguments);
    if (!args) {
        std::fputs(Usage, stderr);
        return ExitFailure;
    }
    const QString rootPath = args->MetadataDir + QStringLiteral("/root.json");
    try {
        if (args->Command == QLatin1String("init")) {
            // The root is copied as it is, and the read stops at TufRootMaxBytes.
            WriteTufFile(rootPath, ReadBoundedFile(args->TrustedRoot, TInputBound(TufRootMaxBytes)));
            return 0;
        }
        // The clock is read each time the repository asks for the time, so expiry is judged
        // against the current system clock in UTC.
        TTrustedRepository repository(ReadBoundedFile(rootPath, TInputBound(TufRootMaxBytes)), args->MetadataDir,
                                      [] { return QDateTime::currentDateTimeUtc(); });
        // The folder holds what was verified, one file per role: root.json is the root of trust.
        repository.KeepRootVersions(false);
        TMetadataFetcher metadata(args->MetadataUrl);
        // Refresh precedes every download, and an exception here skips all targets and ends the
        // run with status 1.
        repository.Refresh(metadata);
        if (args->Command == QLatin1String("refresh"))
            return 0;
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(args->TargetDir))
            throw EInOutError(QStringLiteral("Cannot make the folder %1.").arg(args->TargetDir));
        // Targets come from their own base URL. The metadata fetcher is still passed to
        // DownloadTarget so that delegated metadata can be fetched while a target is looked up.
        THttpTufFetcher targets(WithSlash(args->TargetBaseUrl), {});
        int status = 0;
        for (const QString &name : args->TargetNames) {
            // Each target has its own try block, so one failure is reported and counted without
            // stopping the rest.
            try {
                DownloadTarget(repository, metadata, targets, name, args->TargetDir);
            } catch (const Exception &e) {
                Say(e.Message());
                status = ExitFailure;
            }
        }
        return status;
    } catch (const Exception &e) {
        Say(e.Message());
    } catch (const std::exception &e) {
        Say(QString::fromUtf8(e.what()));
    }
    return ExitFailure;
}

} // namespace tessaro::pack
