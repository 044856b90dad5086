#pragma once

#include "virtualstate.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>

namespace tessaro::virt {

// One virtual register's state file, shared by every process that uses the device (the program,
// dfu-sim, mirvalt-emu). The state is kept in memory and read again only when the file has
// changed since it was last seen, so reads cost one stat call. Changes are made under the file's
// lock on the newest state and written back at once, atomically (a new file renamed over the old).
class TVirtualStore
{
public:
    explicit TVirtualStore(QString path);

    const QString &Path() const { return FPath; }

    // The state as the file holds it now; nullptr when the file is missing or unreadable
    // (LastError() says why).
    TVirtualState *Peek();

    enum class TResult { Ok, Missing, Busy, Failed };
    // Runs change on the newest state under the file lock and writes the state back when change
    // returns true. A change that fails to be written is dropped from memory too.
    TResult Update(const std::function<bool(TVirtualState &)> &change);

    // Writes a new state file; fails when one exists and overwrite is false.
    static bool Create(const QString &path, const TVirtualState &state, bool overwrite, QString *error);

    QString LastError() const { return FError; }

    // How long a change waits for another process's lock before it gives up (milliseconds).
    static void SetLockWait(int milliseconds);
    static int LockWait();

private:
    struct TStamp
    {
        std::chrono::file_clock::time_point Time {};
        std::uintmax_t Size = 0;
        bool Exists = false;
        bool operator==(const TStamp &) const = default;
    };
    static TStamp StampOf(const std::filesystem::path &path);
    bool Reload(const TStamp &stamp);
    bool Save(TVirtualState &state);

    QString FPath;
    std::filesystem::path FFsPath; // built once: reads check the file's stamp on every call
    TVirtualState FState;
    TStamp FStamp;
    bool FLoaded = false;
    QString FError;
};

} // namespace tessaro::virt
