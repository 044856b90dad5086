#pragma once

// What tessaro-cli is asked to do, read from its command line.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>
#include <variant>

namespace tessaro {

// Exit statuses of the run itself; 0 to 9 are the check's outcomes (TCheckOutcome).
enum class TCliExit {
    StartupFailed = 10, // the catalogue could not be read or no package was chosen
    PackageNotLoaded = 11, // the package could not be downloaded or unpacked
    TablesFailed = 12, // "tables" service task failed
    DeviceBusy = 13, // another run holds the register's lock
    CacheFailed = 14, // "cache clear" could not empty the cache
    HistoryUnreadable = 15, // "history": the history file exists but cannot be read
    NoSuchDevice = 16, // --device names no configured logical device; --all-devices finds none
    Usage = 64,
};

// What the run does: the whole update, or one of the service commands.
enum class TCliCommand { Update, Tables, Cache, History, Recover };

struct TCliOptions
{
    TCliCommand Command = TCliCommand::Update;
    QString CatalogueUrl; // empty: the program's default
    QString PackageFile; // a package on disk instead of the catalogue (recover: the update's package)
    QString Package; // catalogue entry: 1-based number or exact name; empty: ask
    int Device = -1; // logical-device row; -1: ask
    bool XModem = false; // the driver's own transfer instead of DFU
    bool AssumeYes = false;
    std::optional<QString> RegistryUrl; // given for this run only
    std::optional<QString> CaFile;
    std::optional<QString> TrustRoot; // the maker's root.json, for this run
    bool NoLog = false;
    QString TablesTask; // "save", "verify" or "restore"
    QString FromFile; // tables restore: the backup to restore
    QString CacheTask; // "list" or "clear"
    QString Serial; // history: only this register's records; recover: the register to finish
    // One JSON object per event (per record for "history") on standard output; human text on
    // standard error.
    bool Json = false;
    QString LogFile; // the diagnostics log for this run; empty: the "Log/File" setting
    bool Verbose = false; // the diagnostics log's lines on standard error too
    bool AllDevices = false; // the update on every configured logical device in turn
};

// The options, or the exit status when the command line ends the run by itself: 0 after --help
// or --version (printed on out), TCliExit::Usage after a usage error (explained on err). With
// --json, out carries only JSON lines ending in the "exit" event: the usage error as a "message"
// event, the version as a "version" event, and the help text goes to err.
// arguments[0] is the program's name.
std::variant<TCliOptions, int> ParseCliOptions(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace tessaro
