#pragma once

#include "virtualstate.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace tessaro::virt {

// What a change did to the state: nothing, one settings-table cell (written down as one line
// appended to the change journal), or anything else (the whole state file is written again).
struct TStateChange
{
    enum class TKind { None, Cell, Whole };
    TKind Kind = TKind::None;
    int Table = 0;
    int Row = 0; // 1-based, as the driver numbers rows and fields
    int Field = 0;

    static TStateChange Nothing() { return {}; }
    static TStateChange Everything() { return {TKind::Whole}; }
    static TStateChange OneCell(int table, int row, int field) { return {TKind::Cell, table, row, field}; }
};

// One virtual register's state, shared by every process that uses the device (the program,
// dfu-sim, mirvalt-emu). It lives in two files: the state file, replaced atomically (a new file
// renamed over the old), and beside it a change journal of single-cell writes, one line each,
// appended under the lock. A cell write then costs one short append instead of the whole file,
// which matters when a restore writes thousands of cells.
//
// Every change has its generation number, the journal's lines included, and a line applies only
// to the generation right before it: lines already folded into the state file are skipped and a
// line cut short by a killed writer is ignored, so a reader always sees a whole, consistent state.
// The state is kept in memory; reads cost a stat of each file and read only what was appended
// since they last looked.
class TVirtualStore
{
public:
    explicit TVirtualStore(QString path);

    const QString &Path() const { return FPath; }
    // The change journal beside a state file.
    static QString JournalPath(const QString &statePath);

    // The state as the files hold it now; nullptr when the state file is missing or unreadable
    // (LastError() says why).
    TVirtualState *Peek();

    enum class TResult { Ok, Missing, Busy, Failed };
    // Runs change on the newest state under the file lock and writes the state back when change
    // returns true. A change that fails to be written is dropped from memory too.
    TResult Update(const std::function<bool(TVirtualState &)> &change);
    // The same, where the change says what it changed: a single cell goes to the journal.
    TResult Change(const std::function<TStateChange(TVirtualState &)> &change);

    // Writes a new state file (and drops any journal); fails when one exists and overwrite is
    // false.
    static bool Create(const QString &path, const TVirtualState &state, bool overwrite, QString *error);

    QString LastError() const { return FError; }

    // How long a change waits for another process's lock before it gives up (milliseconds).
    static void SetLockWait(int milliseconds);
    static int LockWait();

    // The journal is folded into the state file once it grows past this many bytes.
    static constexpr std::uint64_t JournalCompactSize = 256 * 1024;

private:
    struct TStamp
    {
        std::int64_t Time = 0; // modification time, in the file system's own unit
        std::uintmax_t Size = 0;
        std::uint64_t Inode = 0;
        bool Exists = false;
        bool operator==(const TStamp &) const = default;
    };
    static TStamp StampOf(const std::filesystem::path &path);
    bool Reload(const TStamp &stamp);
    // Applies the journal's complete lines from FJournalRead on; false when a line does not
    // follow the state in memory (the caller then reads everything again).
    bool ReadJournal(bool fromStart);
    bool Save(TVirtualState &state);
    bool Append(TVirtualState &state, const TStateChange &change);

    QString FPath;
    std::filesystem::path FFsPath; // built once: reads check the files' stamps on every call
    std::filesystem::path FJournalFsPath;
    TVirtualState FState;
    TStamp FStamp;
    TStamp FJournalStamp; // the journal as last read
    std::uint64_t FJournalRead = 0; // bytes of whole lines taken from the journal
    bool FJournalUntidy = false; // stale or broken lines: the next change folds the journal in
    std::unique_ptr<QFile> FJournal; // kept open for appends while it is the journal on disk
    std::uint64_t FJournalInode = 0;
    bool FWrote = false; // this store has written the state file itself
    bool FLoaded = false;
    QString FError;
};

} // namespace tessaro::virt
