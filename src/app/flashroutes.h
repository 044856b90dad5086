#pragma once

#include "device/devicecontext.h"
#include "package/fwrules.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace tessaro {

class IMainView;
class IRunEvents;
class TDriver;
class TShownWindow;
class TTableOperations;
struct TCheckState;

// One image of a rule written to the device the chosen way (an XModem transfer through the
// driver, or the DFU tool with the restart that follows), with the settings tables around it.
// It reads the check's serial and whether the register is already in DFU mode, and keeps the
// check's flash record up to date.
class TFlashRoute
{
public:
    // folder: the package's own folder (ending in a separator), where the rule's image is.
    // discardPackage: called when the package must not be used again in this run.
    TFlashRoute(TDeviceContext &context, IMainView &view, TTableOperations &tables, IRunEvents &events,
                TCheckState &check, QString folder, TFWRule rule, std::function<void()> discardPackage);

    // False when the image was not written, the device did not come back as it was, or setting
    // it up afterwards (its tables) failed.
    bool Flash();
    // The device came back from a DFU flash with its serial: what it runs now can be read, even
    // when setting it up failed.
    bool CameBack() const { return FCameBack; }

private:
    bool StartXModemUpdate();
    void TimerTimer();
    // Sleeps 50 ms at a time while the XModem timer runs, polling it every 500 ms.
    void WaitForTimer();
    bool FlashDeviceDfu();
    // Everything the flash needs is checked while the device still runs its firmware: once in
    // DFU mode it stays there until something is written. toolPath: the DFU tool to run.
    bool PrepareDfuFlash(const QString &image, QString &toolPath);
    bool EnterDfuMode();
    // Writes the image under the "Прошивка" window; false when the tool failed.
    bool WriteImage(const QString &tool, const QString &image);
    void WaitForRestart();
    // The device came back with the serial it had, set up again when it asked for it.
    bool TakeBackRestartedDevice();
    bool SetUpFlashedDevice();
    // One run of the DFU tool under its time-out. False (the window closed and the user told what
    // to do with a register left in DFU mode) when the tool hung or could not start.
    bool RunDfuTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString &output,
                    TShownWindow &window);
    TShownWindow ShowRebootWindow(const QString &caption, int maximum);
    TShownWindow ShowBusyWindow(const QString &caption);
    // Sleeps in 50 ms ticks until more than waitMs have passed, moving the reboot window's bar
    // and letting the windows work on each tick.
    void WaitWithProgress(int waitMs, int maximum);
    // Writes the rule's table changes in order: empty when all went in, else the refused change
    // named by its cell with the driver's code and message.
    QString ApplyUpdateTables();
    // The backup that must be complete before the flash starts, and the restore that must be
    // complete before the step counts.
    bool BackUpTables();
    bool RestoreBackedUpTables();
    // Tells the user why the backup taken before the flash is kept; what follows the serial.
    void TellBackupPending(const QString &what);
    // Tells that the image was not written and the register may wait in DFU mode, and how to finish.
    void TellFirmwareNotWritten();
    // Resets a device that came back asking for it and gives it today's date and time.
    bool ResetRestartedDevice(TDriver &drv);
    void TellFlash();

    TDeviceContext &FContext;
    IMainView &FView;
    TTableOperations &FTables;
    IRunEvents &FEvents;
    TCheckState &FCheck;
    const QString FFolder;
    const TFWRule FRule;
    std::function<void()> FDiscardPackage;
    quint64 FTimerDue = 0;
    int FRebootPosition = 1;
    bool FDownloadUnconfirmed = false; // the DFU tool's output lacked "DONE"
    bool FCameBack = false;
};

} // namespace tessaro
