#pragma once

#include <QString>
#include <memory>

namespace tessaro {

struct TMirvaltProperties;

// Keeps two runs of the program off one register, whoever starts them: held while a run works on
// the device with this serial or on this connection, released on every way out and by the system
// when the process dies. The lock files live in one folder that every user of the machine shares.
class TDeviceLock
{
public:
    ~TDeviceLock();
    TDeviceLock(const TDeviceLock &) = delete;
    TDeviceLock &operator=(const TDeviceLock &) = delete;

    // Takes the lock of a register at once or not at all: nothing when another run holds it.
    // Raises EInOutError (path and reason) when the lock file cannot be made or opened.
    static std::unique_ptr<TDeviceLock> TryAcquire(const QString &serial);
    // The same for the connection a register is reached through (ActiveConnection's text), so that
    // a register whose serial cannot be read (one waiting in its USB loader) is kept apart too.
    static std::unique_ptr<TDeviceLock> TryAcquireConnection(const QString &connection);

    // The lock of a file DeviceLockPath or ConnectionLockPath named.
    static std::unique_ptr<TDeviceLock> TryAcquireFile(const QString &path);

    // The lock file: two locks with the same path keep the same thing.
    const QString &Path() const { return FPath; }

    // The open descriptor that holds the lock (-1 where the system has none), for a program that
    // writes the register to inherit: the lock then lasts as long as that program, whatever
    // becomes of this one.
    int Descriptor() const;

private:
    TDeviceLock() = default;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    QString FPath;
};

// Where the lock files are: the folder in TESSARO_LOCK_DIR when that is set; else the system's
// lock folder every user may write to (/run/lock); else, when that is not writable, the program's
// data folder, which keeps apart only the runs of one user.
QString DeviceLockFolder();

// The lock files of a serial and of a connection.
QString DeviceLockPath(const QString &serial);
QString ConnectionLockPath(const QString &connection);

// The connection of the driver's active logical device as its settings hold it: "COM:3" for a
// local port, "host:port" for a network one; empty when the settings name no connection (no such
// logical device, or a type with no port or address).
QString ActiveConnection(const TMirvaltProperties &drv);

// What a run that finds the register busy is told, the register named by its serial or by the
// connection it is reached through.
QString DeviceBusyText(const QString &serial);
QString ConnectionBusyText(const QString &connection);

} // namespace tessaro
