#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tessaro {

class TProgramSettings;

// The local record of every device check: one JSON object per line in "history.jsonl" in the
// user's data folder, so "what was flashed on this register, and did it work?" has an answer
// long after the run. Nothing secret is ever put into a record.

struct THistoryFirmware
{
    QString Firmware;
    QString Build;
    QString Date;
    QString Bootloader;
    bool operator==(const THistoryFirmware &) const = default;
};

struct THistoryStep
{
    QString Name; // "backup", "bootloader", "firmware", "restore", "verify", …
    QString Result; // "ok", "failed", "skipped", "declined"
    QDateTime Time; // when it ended; invalid in records written before steps were timed
    // Given defaults, so a step made of its name, result and end alone needs nothing more.
    QDateTime Start {}; // when it began; invalid in records written before steps had a start
    QString Detail {}; // what went wrong, for a person (a refused cell, the driver's message); may be empty
    bool operator==(const THistoryStep &) const = default;
};

// The last flash a check started: what a register left in DFU mode needs to be finished.
struct THistoryFlash
{
    int Rule = -1; // index into the package's rules; -1 when the check flashed nothing
    int Level = 0; // the rule's level: 1 bootloader, 2 firmware
    QString Image; // the rule's image file in the package
    bool DfuEntered = false; // the register was switched into DFU mode (or was found in it)
    bool Verified = false; // it came back and reported the rule's target
    bool operator==(const THistoryFlash &) const = default;
};

struct THistoryRecord
{
    QDateTime Time; // written with its zone offset
    QString ProgramVersion;
    QString PackageUrl; // as DisplayUrl shows it: no user name or password, query values hidden
    QString PackageSha256;
    QString Authenticity; // "verified", "verified-offline" (the verified cache, server unreachable) or "unverified"
    QString Serial;
    QString Model;
    QString Name;
    QString Inn; // the taxpayer number the register reports; empty in older records
    THistoryFirmware Before;
    THistoryFirmware After;
    QString Method; // "dfu" or "xmodem"
    std::vector<THistoryStep> Steps;
    QString Outcome; // "latest", "not-updated", "bootloader-failed", …
    int ExitStatus = 0;
    QString Message;
    QString BackupFile;
    QString BackupSha256; // the backup as it was written; empty in older records
    // The first difference of a backup that did not verify, when the user chose to flash anyway;
    // empty when the backup verified (or the record is older).
    QString BackupMismatchAccepted;
    THistoryFlash Flash; // written only when a flash started; older records have none
    bool operator==(const THistoryRecord &) const = default;
};

// "<user's data folder>/Veltrona/Tessaro/history.jsonl".
QString HistoryFilePath();

// The bound on one history file: when the next record would take it past this, it becomes
// history.jsonl.1 (the older ones .2 and .3, the oldest dropped) and a new file is begun. Setting
// "History/MaxBytes" when it holds a positive number, else 16 MiB.
inline const QString HistoryMaxBytesKey = QStringLiteral("History/MaxBytes");
inline constexpr qint64 DefaultHistoryMaxBytes = qint64(16) << 20;
inline constexpr int HistoryKeptFiles = 3;
qint64 HistoryMaxBytes(const TProgramSettings &settings);

// One record as its line (no line end). The package address is kept as DisplayUrl shows it.
QByteArray HistoryLine(const THistoryRecord &record);

// Appends one record as a single write under an exclusive lock (the file "history.jsonl.lock"
// beside it), so the lines of two runs never interleave and a rotation never loses a record; the
// folder is made private (0700) and the files 0600 on POSIX. A file past maxBytes is rotated
// first (0 or less: never); one that grew far past it under an older version keeps only its
// newest maxBytes when rotated. False with error naming the path and the system's reason when the
// file cannot be written.
bool AppendHistory(const QString &path, const THistoryRecord &record, QString *error,
                   qint64 maxBytes = DefaultHistoryMaxBytes);

// The history files, oldest first: the rotated ones that exist, then path itself.
QStringList HistoryFiles(const QString &path);

struct THistoryScan
{
    qint64 Records = 0; // records handed on
    QString Error; // a file exists but cannot be read
};

// Streams every readable record, oldest first, through each, one line in memory at a time: so a
// history of any size is read in bounded memory. serial, when not empty, keeps only that
// register's records. A damaged or over-long line is skipped and told to warn; a missing file is
// an empty history. Stops at the first file that exists but cannot be read.
THistoryScan ScanHistory(const QString &path, const QString &serial,
                         const std::function<void(const THistoryRecord &)> &each,
                         const std::function<void(const QString &)> &warn);

struct THistoryRead
{
    std::vector<THistoryRecord> Records;
    QStringList Warnings; // one per damaged line, which is skipped
    QString Error; // the file exists but cannot be read
};

// The whole history in memory, for the few records of one run or one register.
THistoryRead ReadHistory(const QString &path, const QString &serial = {});

// The history as a table for a person, a row at a time so that it can be printed as it is read.
// Columns have fixed widths; outside text is shown with its control characters escaped, so a
// serial or a message holding a line break cannot forge a row.
QString HistoryTableHeader();
QString HistoryTableRow(const THistoryRecord &record);

} // namespace tessaro
