#pragma once

// The exit statuses of both front ends and every command, in one table: each status's value, its
// name (the history's and the JSON events' outcome word) and its one-line meaning. The README, the
// man page and the terminal's --help say what this table says; a test holds them to it.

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
};

// Every status, by value. A new status is one enumerator and one row.
std::span<const TExitStatusRow> ExitStatusTable();

// The row of a value; nullptr for a value that is no status.
const TExitStatusRow *FindExitStatus(int value);
QString ExitStatusName(TExitStatus status);

// "0 meaning; 1 meaning; …; 64 usage." broken into lines of at most width characters.
QString ExitStatusList(int width);

} // namespace tessaro
