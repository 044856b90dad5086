#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace tessaro {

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
    bool operator==(const THistoryStep &) const = default;
};

struct THistoryRecord
{
    QDateTime Time; // written with its zone offset
    QString ProgramVersion;
    QString PackageUrl; // without user name, password or query: those may carry credentials
    QString PackageSha256;
    QString Authenticity; // "verified" (the maker's signatures) or "unverified"
    QString Serial;
    QString Model;
    QString Name;
    THistoryFirmware Before;
    THistoryFirmware After;
    QString Method; // "dfu" or "xmodem"
    std::vector<THistoryStep> Steps;
    QString Outcome; // "latest", "not-updated", "bootloader-failed", …
    int ExitStatus = 0;
    QString Message;
    QString BackupFile;
    bool operator==(const THistoryRecord &) const = default;
};

// "<user's data folder>/Veltrona/Tessaro/history.jsonl".
QString HistoryFilePath();

// A package address as a record keeps it: user name, password, query and fragment removed.
QString HistoryUrl(const QString &url);

// One record as its line (no line end).
QByteArray HistoryLine(const THistoryRecord &record);

// Appends one record as a single write under an exclusive lock on the file, so the lines of two
// runs never interleave; the folder is made private (0700) and the file 0600 on POSIX. False
// with error naming the path and the system's reason when the file cannot be written.
bool AppendHistory(const QString &path, const THistoryRecord &record, QString *error);

struct THistoryRead
{
    std::vector<THistoryRecord> Records;
    QStringList Warnings; // one per damaged line, which is skipped
    QString Error; // the file exists but cannot be read
};

// Every readable record, oldest first; a missing file is an empty history. serial, when not
// empty, keeps only that register's records.
THistoryRead ReadHistory(const QString &path, const QString &serial = {});

// The records as a table for a person.
QString FormatHistoryTable(const std::vector<THistoryRecord> &records);

} // namespace tessaro
