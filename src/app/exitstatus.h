#pragma once

// The exit statuses of both front ends and every command, in one table: each status's value, its
// name (the history's and the JSON events' outcome word), its one-line meaning, its words for
// people and its rank among several registers' checks. The README, the man page and the
// terminal's --help say what this table says; a test holds them to it. Every outcome a check can
// record, the plan-only and the unfinished ones included, is named here and nowhere else.

#include <QString>
#include <span>

namespace tessaro {

// 0 to 9 end a device check (TCheckOutcome); 2 to 6 are the install-result report's values.
enum class TExitStatus {
    Latest = 0,
    NotUpdated = 1,
    BootloaderFailed = 2,
    FirmwareFailed = 3,
    Unsupported = 4,
    NoAnswer = 5,
    WrongMode = 6,
    LoaderUnreadable = 7,
    Cancelled = 8,
    Error = 9,
    StartupFailed = 10,
    PackageNotLoaded = 11,
    TablesFailed = 12,
    DeviceBusy = 13,
    CacheFailed = 14,
    HistoryUnreadable = 15,
    NoSuchDevice = 16,
    RulesLoop = 17,
    NoHistoryRecord = 18,
    CertificateNotWritten = 19,
    Usage = 64,
};

struct TExitStatusRow
{
    TExitStatus Status;
    const char *Name;
    const char *Meaning; // lower case, no full stop: it is read inside a list
    const char *Words; // in Russian, for the history table, the certificate and the summary; no full stop
    // The place of a check's status among several registers' (--all-devices), 1 the worst; 0 for
    // a status no device check ends with.
    int Rank;
};

// Every status, by value. A new status is one enumerator and one row.
std::span<const TExitStatusRow> ExitStatusTable();

// The row of a value; nullptr for a value that is no status.
const TExitStatusRow *FindExitStatus(int value);
QString ExitStatusName(TExitStatus status);

// "0 meaning; 1 meaning; …; 64 usage." broken into lines of at most width characters.
QString ExitStatusList(int width);

// The ranked statuses, worst first: "3, 2, 9, …, 0".
QString ExitStatusesWorstFirst();
// The worse of two statuses by their rank; a status without a rank counts as worse than any ranked.
int WorseStatus(int a, int b);

// Outcomes a record can hold that are no status of their own, and the status each ends with.
struct TOtherOutcome
{
    const char *Name;
    const char *Words;
    TExitStatus Status;
};
// Only the plan was asked for, and it was told.
inline constexpr TOtherOutcome PlannedOutcome {"planned", "Составлен только план обновления", TExitStatus::Latest};
// A check that never ended one of its ways.
inline constexpr TOtherOutcome UnfinishedOutcome {"none", "Проверка не завершена", TExitStatus::Error};
// A register of several that a stop (Ctrl+C) left before its check began: it keeps what it had.
inline constexpr TOtherOutcome NotCheckedOutcome {"not-checked", "ККТ не проверялась", TExitStatus::NotUpdated};

// How a device check ended: the statuses a check can end with, and the outcomes that are none.
enum class TCheckOutcome {
    None = -1, // no check has ended yet, or the last one never ended one of its ways
    Latest = int(TExitStatus::Latest), // "Установлена последняя версия ПО."
    NotUpdated = int(TExitStatus::NotUpdated), // "ПО не было обновлено." without a failed step (declined)
    BootloaderFailed = int(TExitStatus::BootloaderFailed),
    FirmwareFailed = int(TExitStatus::FirmwareFailed),
    Unsupported = int(TExitStatus::Unsupported),
    NoAnswer = int(TExitStatus::NoAnswer),
    WrongMode = int(TExitStatus::WrongMode),
    LoaderUnreadable = int(TExitStatus::LoaderUnreadable),
    Cancelled = int(TExitStatus::Cancelled), // the device list returned nothing or the choice was cancelled
    Error = int(TExitStatus::Error), // an error ended the check
    Busy = int(TExitStatus::DeviceBusy), // another run holds the device's lock
    RulesLoop = int(TExitStatus::RulesLoop), // the rules' passes came back to an identity this check had been through
    // The backup did not match the register and the user did not accept flashing over it.
    TablesFailed = int(TExitStatus::TablesFailed),
    Planned = -2, // only the plan was asked for, and it was told
};

// The outcome's name in the history and the terminal's JSON output ("latest", "planned", …).
QString OutcomeName(TCheckOutcome outcome);
// The exit status tessaro-cli gives for a check that ended so.
int OutcomeExitStatus(TCheckOutcome outcome);

// The words for people of an outcome's name, whether a status's or another outcome's; empty for
// a name none of them has (a record of a newer version).
QString OutcomeWords(const QString &name);
// The words of a status; empty for a value that is no status.
QString ExitStatusWords(int status);

} // namespace tessaro
