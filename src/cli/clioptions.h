#pragma once

// What tessaro-cli is asked to do, read from its command line.

#include "app/exitstatus.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>
#include <variant>

namespace tessaro {

// What the run does: the whole update, or one of the service commands.
enum class TCliCommand { Update, Tables, Cache, History, Recover, Plan };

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
    bool Certificate = false; // history: write the certificate of one check instead of the list
    std::optional<int> CheckNumber; // history --certificate: the check's number from 1, oldest first; none: the last
    QString OutputFile; // history --certificate: the PDF to write
    // One JSON object per event (per record for "history") on standard output; human text on
    // standard error.
    bool Json = false;
    QString LogFile; // the diagnostics log for this run; empty: the "Log/File" setting
    bool Verbose = false; // the diagnostics log's lines on standard error too
    bool AllDevices = false; // the update on every configured logical device in turn
    int Jobs = 1; // --all-devices: registers checked at the same time
    // The address the package file came from, when the run that fetched it checks registers by
    // runs of their own (they record it, not the file's temporary path).
    QString PackageFileUrl;
};

// The options, or the exit status when the command line ends the run by itself: 0 after --help
// or --version (printed on out), TExitStatus::Usage after a usage error (explained on err). With
// --json, out carries only JSON lines ending in the "exit" event: the usage error as a "message"
// event, the version as a "version" event, and the help text goes to err.
// arguments[0] is the program's name.
std::variant<TCliOptions, int> ParseCliOptions(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace tessaro
