#pragma once

#include "device/mirvalt.h"
#include "util/uiport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace tessaro {

// A value of logical device index (zero-based) in the driver's registry place (the hive chosen by
// GetStorageType); empty text or -1 when the device, the value or its type is missing.
QString GetLDString(int index, const QString &valueName);
int GetLDInteger(int index, const QString &valueName);

// "COM:<n> <baud rate>" and "<address or computer name>:<port>" of logical device index.
QString GetLDComSettings(int index);
QString GetLDTcpSettings(int index);
QString BaudRateText(int index);
// The same two texts from given values (the driver's settings dialog lists them).
QString ComSettingsText(int comNumber, int baudrate);
QString TcpSettingsText(int useIPAddress, const QString &ipAddress, const QString &computerName, int port);

// The "ConnectionType" values the choice treats specially.
inline constexpr int ConnectionLocal = 0;
inline constexpr int ConnectionTcpSocket = 6;
// The grid's text for a connection type; empty for an unknown type.
QString ConnectionTypeText(int type);

// The device-choice dialog without its widgets: the grid's texts, which rows may be chosen and
// what choosing one does to the driver. The Qt dialog draws Grid() and forwards its buttons.
class TSelectLD
{
public:
    // Name, connection type, COM settings, TCP settings (the grid's fixed first column holds
    // no text and is left out).
    static constexpr int ColumnCount = 4;

    explicit TSelectLD(TMirvalt &drv);

    // The header row texts.
    void PrepareGrid();
    // Reads every logical device's name and connection from the driver and the registry.
    void FillEcrList();
    // Grid row (1-based; row 0 is the header): makes that device the driver's active one.
    // False for the header, a row out of range, a device that is not local, or a failed
    // SetActiveLD.
    bool SelectDevice(int row);
    // The driver's own settings dialog, then the list read again.
    void SetupButtonClick();

    const QStringList &Header() const { return FHeader; }
    const QList<QStringList> &Rows() const { return FRows; }
    const std::vector<bool> &Enabled() const { return FEnabled; }
    // The grid's selected row and the row whose device SelectDevice last made active (0: none).
    int SelectedRow() const { return FSelectedRow; }
    int ActivatedRow() const { return FActivatedRow; }
    // The zero-based logical device the list read last.
    int CurrentLDIndex() const { return FCurrentLDIndex; }

    // The grid for the user-interface port. Its Select and Configure act on this object, so it
    // must not outlive it. Rows are indexed from 0 there (grid row - 1).
    TDeviceGrid Grid();

private:
    TMirvalt &FDrv;
    QStringList FHeader;
    QList<QStringList> FRows;
    std::vector<bool> FEnabled;
    int FSelectedRow = 0;
    int FActivatedRow = 0;
    int FCurrentLDIndex = 0;
};

// The whole choice among several logical devices through ui.ChooseLogicalDevice: true when a
// device was chosen and is now active in drv, false when the user cancelled.
bool SelectLogicalDevice(IUserInterface &ui, TMirvalt &drv);

} // namespace tessaro
