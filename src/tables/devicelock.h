#pragma once

#include <QString>
#include <memory>

namespace tessaro {

// Keeps two runs of the program off one register: held while a run works on the device with this
// serial, released on every way out and by the system when the process dies.
class TDeviceLock
{
public:
    ~TDeviceLock();
    TDeviceLock(const TDeviceLock &) = delete;
    TDeviceLock &operator=(const TDeviceLock &) = delete;

    // Takes the lock at once or not at all: nothing when another run holds it. Raises EInOutError
    // (path and reason) when the lock file cannot be made.
    static std::unique_ptr<TDeviceLock> TryAcquire(const QString &serial);

    const QString &Serial() const { return FSerial; }

private:
    TDeviceLock() = default;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    QString FSerial;
};

// The lock file of a serial: in the user's runtime folder, else the program's data folder.
QString DeviceLockPath(const QString &serial);

// What a run that finds the register busy is told.
QString DeviceBusyText(const QString &serial);

} // namespace tessaro
