/*
 * Runs the "repo" subcommands that keep a maker's signed update repository in TUF's format.
 * RunRepoCommand dispatches to init, rotate or publish, and each parses its options through
 * ParseRepoArgs. KEYDIR holds one key file per top-level role, every root version as N.root.json,
 * and the newest root as root.json. init creates these files and rotate replaces one key and
 * writes the next root version. publish reads them to sign firmwareinfo.txt and the package files
 * below WWW into WWW/metadata, optionally splitting targets into delegated roles through
 * MakeLayout. Published versions are counted from the files already in WWW/metadata.
 */
#include "repocommands.h"

#include "package/catalogue.h"
#include "package/inetutils.h"
#include "trust/tufdelegation.h"
#include "trust/tufmetadata.h"
#include "trust/tufsigning.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace tessaro::pack {
namespace {

constexpr int ExitError = 1;
// Status for bad arguments; ShowUsage returns it along with the usage text.
constexpr int ExitUsage = 2;

const char Usage[] = R"(Usage: tessaro-pack repo COMMAND ...
  init KEYDIR [--consistent-snapshot] [--expires root=DAYS]
      make one ed25519 key per role (root, targets, snapshot, timestamp) in KEYDIR, readable by
      the owner alone, and KEYDIR/root.json version 1: the file the program is configured with
  publish KEYDIR WWW [--expires ROLE=DAYS]... [--delegate NAME=PATTERN[,PATTERN]...]...
                       [--hash-bins BITS]
      sign WWW/firmwareinfo.txt and every package it lists whose address ends with the path of a
      file below WWW into WWW/metadata/, each version one above the last publication.
      --delegate: targets hands the paths matching the patterns ('*' and '?' within one path
      segment) to the role NAME (letters, digits, '-' and '_'), signed with KEYDIR/NAME.key.json
      (made on first use); each file is listed by the first role whose patterns match it, by
      targets when none does. --hash-bins: targets hands every file to one of 2^BITS (1 to 8)
      hash bins "bins-00"..., signed with KEYDIR/bins.key.json; the bin is the top BITS bits of the
      SHA-256 of the file's path. Delegated roles are published as WWW/metadata/NAME.json (and
      N.NAME.json with consistent snapshots) and listed in the snapshot.
  rotate KEYDIR [--role ROLE] [--expires root=DAYS]
      a new key for ROLE (root by default) and a new root version signed by the old and the new
      root keys; the next publish puts it into WWW/metadata/
Expiry in days from now: timestamp 1, snapshot 7, targets 90, root 365. Any whole number is taken,
0 or less making the role's file expired at once (for tests of the refusal).
)";

// Every rejected command line ends here: the usage text goes to stderr and the status is 2.
int ShowUsage()
{
    std::fputs(Usage, stderr);
    return ExitUsage;
}

void PrintLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

const QString RootRole = QStringLiteral("root");

// For example, the role "targets" gives KEYDIR/targets.key.json. Delegated roles and "bins" use
// the same scheme.
QString KeyPath(const QString &keyDir, const QString &role)
{
    return keyDir + u'/' + role + QStringLiteral(".key.json");
}

QByteArray ReadWhole(const QString &path)
{
    // Every metadata file, key directory root and catalogue is read through this bound of
    // TufTargetsMaxBytes.
    return ReadBoundedFile(path, TInputBound(TufTargetsMaxBytes));
}

// The options every repo command shares.
struct TRepoArgs
{
    QStringList Positional;
    // These defaults match the usage text. The map's keys are also the only role names --expires
    // accepts.
    std::map<QString, int> ExpiresDays = {{QStringLiteral("root"), 365},
                                          {QStringLiteral("timestamp"), 1},
                                          {QStringLiteral("snapshot"), 7},
                                          {QStringLiteral("targets"), 90}};
    // Roles that got an explicit --expires. publish writes a new root version only when root is
    // among them.
    std::set<QString> ExpiresGiven;
    bool Consistent = false;
    QString Role = RootRole;
    // Kept in command-line order, because a target goes to the first delegated role whose patterns
    // match it.
    std::vector<std::pair<QString, std::vector<std::string>>> Delegates; // role -> its path patterns
    int HashBins = 0; // bit length; 0 for none
};

const QString BinsPrefix = QStringLiteral("bins");

// The name becomes a key file name and a metadata file name. Top-level role names and "bins" are
// refused: "bins" is the hash-bin prefix and the name of their shared key file.
bool IsDelegatedRoleName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return plain.match(name).hasMatch() && !TufTopLevelRoles.contains(name) && name != BinsPrefix;
}

// The allow flags enable the command-specific options. An option that is not allowed, or that
// comes last without its value, falls through to the "--" branch and fails the parse. nullopt
// always means the caller shows the usage text.
std::optional<TRepoArgs> ParseRepoArgs(const QStringList &arguments, bool allowConsistent, bool allowRole,
                                       bool allowLayout = false)
{
    TRepoArgs out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--expires") && i + 1 < arguments.size()) {
            const QString value = arguments[++i];
            // "targets=30" gives role "targets" and 30 days. "foo=3" is refused because foo has no
            // default. Zero and negative day counts are accepted.
            const QString role = value.section(u'=', 0, 0);
            bool ok = false;
            const int days = value.section(u'=', 1).toInt(&ok);
            if (!ok || !out.ExpiresDays.contains(role))
                return std::nullopt;
            out.ExpiresDays[role] = days;
            out.ExpiresGiven.insert(role);
        } else if (argument == QLatin1String("--consistent-snapshot") && allowConsistent) {
            out.Consistent = true;
        } else if (argument == QLatin1String("--role") && allowRole && i + 1 < arguments.size()) {
            out.Role = arguments[++i];
            if (!TufTopLevelRoles.contains(out.Role))
                return std::nullopt;
        } else if (argument == QLatin1String("--delegate") && allowLayout && i + 1 < arguments.size()) {
            const QString value = arguments[++i];
            const QString name = value.section(u'=', 0, 0);
            std::vector<std::string> patterns;
            for (const QString &pattern : value.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
                patterns.push_back(pattern.toStdString());
            const bool known = std::any_of(out.Delegates.begin(), out.Delegates.end(),
                                           [&](const auto &delegate) { return delegate.first == name; });
            // A second --delegate with the same name is refused, as is a reserved or malformed
            // name.
            if (!IsDelegatedRoleName(name) || patterns.empty() || known)
                return std::nullopt;
            out.Delegates.emplace_back(name, std::move(patterns));
        } else if (argument == QLatin1String("--hash-bins") && allowLayout && i + 1 < arguments.size()) {
            bool ok = false;
            out.HashBins = arguments[++i].toInt(&ok);
            if (!ok || out.HashBins < 1 || out.HashBins > 8)
                return std::nullopt;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return std::nullopt;
        } else {
            out.Positional << argument;
        }
    }
    // Hash bins and named delegations are alternative layouts, so asking for both is refused.
    if (out.HashBins && !out.Delegates.empty())
        return std::nullopt;
    return out;
}

QDateTime ExpiresFor(const TRepoArgs &args, const QString &role)
{
    // Counts from the current UTC time. at() cannot miss here, because every role passed in has a
    // default in ExpiresDays.
    return QDateTime::currentDateTimeUtc().addDays(args.ExpiresDays.at(role));
}

// The maker's keys: one per role, as the key files hold them.
std::map<QString, TTufSigningKey> ReadKeys(const QString &keyDir)
{
    std::map<QString, TTufSigningKey> keys;
    // Only the four top-level roles are read. Delegated keys are read on demand by DelegatedKey.
    for (const QString &role : TufTopLevelRoles)
        keys[role] = ReadTufKeyFile(KeyPath(keyDir, role));
    return keys;
}

// A root of version over the current keys, signed by signers; written as KEYDIR/N.root.json and,
// the newest, KEYDIR/root.json.
void WriteRoot(const QString &keyDir, int version, const QDateTime &expires, bool consistent,
               const std::map<QString, TTufSigningKey> &keys, const std::vector<TTufSigningKey> &signers)
{
    std::map<QString, TTufRoleKeys> roles;
    for (const auto &[role, key] : keys)
        roles[role] = TTufRoleKeys {{key.Public}, 1};
    // The signers may differ from the root key listed inside: during a root rotation the old root
    // key signs as well.
    const QByteArray text = SignTufMetadata(MakeTufRoot(version, expires, consistent, roles), signers);
    WriteTufFile(keyDir + QStringLiteral("/%1.root.json").arg(version), text);
    WriteTufFile(keyDir + QStringLiteral("/root.json"), text);
}

TTufMetadata CurrentRoot(const QString &keyDir)
{
    const QString path = keyDir + QStringLiteral("/root.json");
    return ParseTufMetadata(ReadWhole(path), RootRole, path);
}

int RunInit(const QStringList &arguments)
{
    const std::optional<TRepoArgs> args = ParseRepoArgs(arguments, true, false);
    if (!args || args->Positional.size() != 1)
        return ShowUsage();
    const QString keyDir = args->Positional[0];
    // Every key file is checked before any is generated, so an existing repository is refused with
    // all its files untouched.
    for (const QString &role : TufTopLevelRoles)
        if (QFileInfo::exists(KeyPath(keyDir, role)))
            throw EInOutError(
                QStringLiteral("%1 already holds the keys of a repository; nothing was changed.").arg(keyDir));
    std::map<QString, TTufSigningKey> keys;
    for (const QString &role : TufTopLevelRoles) {
        keys[role] = GenerateEd25519Key();
        WriteTufKeyFile(KeyPath(keyDir, role), keys[role]);
    }
    // Version 1 is signed only by the root key it lists itself.
    WriteRoot(keyDir, 1, ExpiresFor(*args, RootRole), args->Consistent, keys, {keys[RootRole]});
    PrintLine(stdout,
              QStringLiteral("Keys and root version 1 written to %1; configure the program with %2.")
                  .arg(keyDir, QDir(keyDir).absoluteFilePath(QStringLiteral("root.json"))));
    return 0;
}

int RunRotate(const QStringList &arguments)
{
    const std::optional<TRepoArgs> args = ParseRepoArgs(arguments, false, true);
    if (!args || args->Positional.size() != 1)
        return ShowUsage();
    const QString keyDir = args->Positional[0];
    std::map<QString, TTufSigningKey> keys = ReadKeys(keyDir);
    const TTufMetadata root = CurrentRoot(keyDir);
    // The new root is signed by the root key trusted until now, and by the new one when the root
    // key itself changes, so that a program trusting either follows.
    std::vector<TTufSigningKey> signers = {keys[RootRole]};
    // The old key is saved before it is replaced, so it can be written to the retired folder.
    const TTufSigningKey old = keys[args->Role];
    keys[args->Role] = GenerateEd25519Key();
    if (args->Role == RootRole)
        signers.push_back(keys[RootRole]);
    // The next version comes from KEYDIR/root.json, whichever command wrote it last.
    const int version = root.Version + 1;
    // The old key is kept aside, never overwritten: the maker may still need it.
    const QString retired = keyDir + QStringLiteral("/retired/%1-%2.key.json").arg(args->Role, old.KeyId().left(16));
    WriteTufKeyFile(retired, old);
    // Written before the new key file, so the key file changes only once a root naming the new key
    // exists. The consistent-snapshot setting is carried over from the current root.
    WriteRoot(keyDir, version, ExpiresFor(*args, RootRole), root.ConsistentSnapshot, keys, signers);
    WriteTufKeyFile(KeyPath(keyDir, args->Role), keys[args->Role]);
    PrintLine(stdout,
              QStringLiteral("New %1 key; root version %2 written to %3; the next publish puts it on the server.")
                  .arg(args->Role)
                  .arg(version)
                  .arg(keyDir));
    return 0;
}

// The files below www a catalogue address can name, by their path relative to www; the
// metadata folder is not one of them.
QStringList PublishableFiles(const QString &www)
{
    QStringList files;
    // Hidden files count too. Paths are relative to www with '/' separators, which is what the
    // metadata/ test and TargetPathOf compare against.
    QDirIterator it(www, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(www).relativeFilePath(it.next());
        if (!relative.startsWith(QLatin1String("metadata/")))
            files << relative;
    }
    return files;
}

// The file below www a package address names: the longest relative path the address ends with
// after a '/'.
QString TargetPathOf(const QString &address, const QStringList &files)
{
    QString best;
    for (const QString &file : files)
        if ((address == file || address.endsWith(u'/' + file)) && file.size() > best.size())
            best = file;
    return best;
}

// The version of role's last publication in www, 0 when there is none. type: the role's metadata
// type, "targets" for a delegated role.
int PublishedVersion(const QString &www, const QString &role, const QString &type = {})
{
    // The role name passes through TufQuote for the file name. type lets a delegated role's file
    // be parsed as targets metadata.
    const QString path = www + QStringLiteral("/metadata/%1.json").arg(TufQuote(role));
    if (!QFileInfo::exists(path))
        return 0;
    return ParseTufMetadata(ReadWhole(path), type.isEmpty() ? role : type, path).Version;
}

// The key of a delegated role, made on first use.
TTufSigningKey DelegatedKey(const QString &keyDir, const QString &role)
{
    const QString path = KeyPath(keyDir, role);
    // A missing key file is created with a fresh key and then read back, so the returned key is
    // always what the file holds. All hash bins share the one "bins" key.
    if (!QFileInfo::exists(path))
        WriteTufKeyFile(path, GenerateEd25519Key());
    return ReadTufKeyFile(path);
}

// The delegated targets roles of a publication and the "delegations" of the top-level targets.
struct TLayout
{
    nlohmann::json Delegations; // null when targets delegates nothing
    std::map<QString, std::vector<TTufTarget>> Roles; // every delegated role with what it lists
    std::map<QString, TTufSigningKey> Keys;
};

// Splits targets between the top-level role (what stays in targets) and the delegated roles.
TLayout MakeLayout(const TRepoArgs &args, const QString &keyDir, std::vector<TTufTarget> &targets)
{
    TLayout layout;
    if (args.Delegates.empty() && !args.HashBins)
        return layout;
    nlohmann::json keys = nlohmann::json::object();
    // Besides loading or creating the key, this records its public part in the delegations' "keys"
    // object under its key id.
    const auto keyOf = [&](const QString &name) {
        const TTufSigningKey key = DelegatedKey(keyDir, name);
        keys[key.KeyId().toStdString()] = key.Public;
        return key;
    };
    std::vector<TTufTarget> kept;
    if (args.HashBins) {
        const TTufSigningKey key = keyOf(BinsPrefix);
        // BITS gives 2^BITS bins; with 3, bins 0 to 7 make eight roles.
        for (quint32 bin = 0; bin < (quint32(1) << args.HashBins); ++bin) {
            const QString name
                = QString::fromStdString(TufHashBinRoleName(BinsPrefix.toStdString(), args.HashBins, bin));
            // operator[] creates an empty list, so every bin is published even when no target
            // hashes into it.
            layout.Roles[name];
            layout.Keys[name] = key;
        }
        for (const TTufTarget &target : targets)
            layout
                .Roles[QString::fromStdString(
                    TufHashBinName(BinsPrefix.toStdString(), args.HashBins, target.Path.toStdString()))]
                .push_back(target);
        // Succinct form: one key, the bit length and the prefix describe every bin, rather than
        // one entry per role.
        layout.Delegations = {{"keys", keys},
                              {"succinct_roles",
                               {{"keyids", {key.KeyId().toStdString()}},
                                {"threshold", 1},
                                {"bit_length", args.HashBins},
                                {"name_prefix", BinsPrefix.toStdString()}}}};
    } else {
        nlohmann::json roles = nlohmann::json::array();
        for (const auto &[name, patterns] : args.Delegates) {
            const TTufSigningKey key = keyOf(name);
            // Created empty here for the same reason as the bins: a delegated role with no
            // matching files is still published.
            layout.Roles[name];
            layout.Keys[name] = key;
            roles.push_back({{"name", name.toStdString()},
                             {"keyids", {key.KeyId().toStdString()}},
                             {"threshold", 1},
                             {"terminating", false},
                             {"paths", patterns}});
        }
        for (const TTufTarget &target : targets) {
            // The first delegation in command-line order with any matching pattern takes the
            // target; without one, it stays in top-level targets.
            const auto owner = std::find_if(args.Delegates.begin(), args.Delegates.end(), [&](const auto &delegate) {
                return std::any_of(delegate.second.begin(), delegate.second.end(), [&](const std::string &pattern) {
                    return TufPathMatches(pattern, target.Path.toStdString());
                });
            });
            if (owner == args.Delegates.end())
                kept.push_back(target);
            else
                layout.Roles[owner->first].push_back(target);
        }
        layout.Delegations = {{"keys", keys}, {"roles", roles}};
    }
    targets = std::move(kept);
    return layout;
}

int RunPublish(const QStringList &arguments)
{
    const std::optional<TRepoArgs> args = ParseRepoArgs(arguments, false, false, true);
    if (!args || args->Positional.size() != 2)
        return ShowUsage();
    const QString keyDir = args->Positional[0];
    // Made absolute so the paths joined below and the printed metadata folder do not depend on the
    // working directory.
    const QString www = QDir(args->Positional[1]).absolutePath();
    const std::map<QString, TTufSigningKey> keys = ReadKeys(keyDir);
    TTufMetadata root = CurrentRoot(keyDir);

    const QString cataloguePath = www + QStringLiteral("/firmwareinfo.txt");
    const QByteArray catalogueBytes = ReadWhole(cataloguePath);
    const TCatalogue catalogue = ReadCatalogue(SplitLines(DecodeText(catalogueBytes)));
    if (!catalogue.Ok)
        throw Exception(QStringLiteral("%1: %2").arg(cataloguePath, catalogue.Message));

    // The catalogue itself is always the first target. It is described from the bytes already
    // parsed, so its signed hash matches what was checked.
    std::vector<TTufTarget> targets = {DescribeTufTarget(QStringLiteral("firmwareinfo.txt"), catalogueBytes)};
    const QStringList files = PublishableFiles(www);
    std::set<QString> listed;
    for (const TFirmwareInfo &entry : catalogue.Entries) {
        const QString path = TargetPathOf(entry.FFileName, files);
        // A catalogue entry whose address matches no file below www is warned about and left
        // unsigned, and publishing goes on.
        if (path.isEmpty()) {
            PrintLine(stderr,
                      QStringLiteral("warning: the package %1 (%2) has no file below %3 and is not signed.")
                          .arg(entry.FFileName, entry.FFirmwareName, www));
            continue;
        }
        // The set keeps a file that several catalogue entries name from being listed twice.
        if (listed.insert(path).second)
            targets.push_back(DescribeTufTargetFile(path, www + u'/' + path));
    }

    if (args->ExpiresGiven.contains(RootRole)) {
        // A new expiry for the root is a new root version, signed by the same key.
        WriteRoot(keyDir, root.Version + 1, ExpiresFor(*args, RootRole), root.ConsistentSnapshot, keys,
                  {keys.at(RootRole)});
        // Re-read so that root.Version counts the version just written; the copy loop below then
        // includes it.
        root = CurrentRoot(keyDir);
    }
    const QString metadata = www + QStringLiteral("/metadata/");
    // Copied before MakeLayout strips targets, because the consistent-snapshot copies and the
    // final count need every signed file, delegated ones included.
    const std::vector<TTufTarget> signedTargets = targets;
    const TLayout layout = MakeLayout(*args, keyDir, targets);
    const int targetsVersion = PublishedVersion(www, QStringLiteral("targets")) + 1;
    const int snapshotVersion = PublishedVersion(www, QStringLiteral("snapshot")) + 1;
    const int timestampVersion = PublishedVersion(www, QStringLiteral("timestamp")) + 1;
    // Signs with the top-level key of role. Delegated roles use their own keys in layout.Keys
    // instead.
    const auto sign = [&](const QString &role, const nlohmann::json &signedPart) {
        return SignTufMetadata(signedPart, {keys.at(role)});
    };
    // Each delegated role: its version and its signed file.
    std::map<QString, std::pair<int, QByteArray>> delegated;
    // Delegated files are signed first, because the snapshot needs their versions and bytes for
    // its meta entries.
    for (const auto &[name, listed] : layout.Roles) {
        const int version = PublishedVersion(www, name, QStringLiteral("targets")) + 1;
        delegated[name]
            = {version,
               SignTufMetadata(MakeTufTargets(version, ExpiresFor(*args, QStringLiteral("targets")), listed),
                               {layout.Keys.at(name)})};
    }
    nlohmann::json topTargets = MakeTufTargets(targetsVersion, ExpiresFor(*args, QStringLiteral("targets")), targets);
    if (!layout.Delegations.is_null())
        topTargets["delegations"] = layout.Delegations;
    const QByteArray targetsText = sign(QStringLiteral("targets"), topTargets);
    // The snapshot is built from the exact bytes of the signed targets, so it must come after
    // them; the timestamp is built likewise from the snapshot.
    nlohmann::json snapshot = MakeTufSnapshot(snapshotVersion, ExpiresFor(*args, QStringLiteral("snapshot")),
                                              MakeTufMetaEntry(targetsVersion, &targetsText));
    for (const auto &[name, file] : delegated)
        snapshot["meta"][(name + QStringLiteral(".json")).toStdString()] = MakeTufMetaEntry(file.first, &file.second);
    const QByteArray snapshotText = sign(QStringLiteral("snapshot"), snapshot);
    const QByteArray timestampText
        = sign(QStringLiteral("timestamp"),
               MakeTufTimestamp(timestampVersion, ExpiresFor(*args, QStringLiteral("timestamp")),
                                MakeTufMetaEntry(snapshotVersion, &snapshotText)));

    // Every root version, so that a program trusting any of them follows the chain.
    for (int version = 1; version <= root.Version; ++version)
        WriteTufFile(metadata + QStringLiteral("%1.root.json").arg(version),
                     ReadWhole(keyDir + QStringLiteral("/%1.root.json").arg(version)));
    WriteTufFile(metadata + QStringLiteral("root.json"), ReadWhole(keyDir + QStringLiteral("/root.json")));
    if (root.ConsistentSnapshot) {
        for (const TTufTarget &target : signedTargets) {
            // With no '/' the index is -1, so left(0) is empty and mid(0) is the whole name:
            // "a.bin" becomes "HASH.a.bin", and "fw/a.bin" becomes "fw/HASH.a.bin".
            const qsizetype slash = target.Path.lastIndexOf(u'/');
            const QString copy
                = www + u'/' + target.Path.left(slash + 1) + target.Sha256 + u'.' + target.Path.mid(slash + 1);
            QString error;
            // An existing copy is left alone: its name already carries the content hash.
            if (!QFileInfo::exists(copy) && !CopyWholeFile(www + u'/' + target.Path, copy, error))
                throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(copy, error));
        }
        for (const auto &[name, file] : delegated)
            WriteTufFile(metadata + QStringLiteral("%1.%2.json").arg(file.first).arg(TufQuote(name)), file.second);
        WriteTufFile(metadata + QStringLiteral("%1.targets.json").arg(targetsVersion), targetsText);
        WriteTufFile(metadata + QStringLiteral("%1.snapshot.json").arg(snapshotVersion), snapshotText);
    }
    // The timestamp last: a program reading meanwhile sees the previous publication whole.
    for (const auto &[name, file] : delegated)
        WriteTufFile(metadata + TufQuote(name) + QStringLiteral(".json"), file.second);
    WriteTufFile(metadata + QStringLiteral("targets.json"), targetsText);
    WriteTufFile(metadata + QStringLiteral("snapshot.json"), snapshotText);
    WriteTufFile(metadata + QStringLiteral("timestamp.json"), timestampText);
    // The count includes firmwareinfo.txt and the files moved into delegated roles.
    PrintLine(stdout,
              QStringLiteral("%1 file(s) signed into %2 (targets version %3, root version %4).")
                  .arg(signedTargets.size())
                  .arg(QDir::toNativeSeparators(metadata))
                  .arg(targetsVersion)
                  .arg(root.Version));
    return 0;
}

} // namespace

int RunRepoCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return ShowUsage();
    const QString command = arguments[0];
    const QStringList rest = arguments.mid(1);
    // Asking for help prints the usage to stdout with status 0. An empty or unknown command prints
    // it to stderr with status 2.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == QLatin1String("init"))
        return RunInit(rest);
    if (command == QLatin1String("publish"))
        return RunPublish(rest);
    if (command == QLatin1String("rotate"))
        return RunRotate(rest);
    return ShowUsage();
}

} // namespace tessaro::pack
