#include "logicaldevices.h"

#include "device/driverpaths.h"
#include "device/xmldriverparams.h"

#include <QSettings>

namespace tessaro {

namespace {

// Spaces as the driver's own setup shows them; the DCOM text really has two.
const QStringList ConnectionTexts = {
    QStringLiteral("Локально"),
    QStringLiteral("Сервер ККМ (TCP)"),
    QStringLiteral("Сервер ККМ  (DCOM)"),
    QStringLiteral("ESCAPE"),
    QStringLiteral("Не используется"),
    QStringLiteral("Эмулятор"),
    QStringLiteral("Подключение через TCP-сокет"),
};

const QStringList BaudRateTexts = {
    QStringLiteral("2400 бит/с"),   QStringLiteral("4800 бит/с"),  QStringLiteral("9600 бит/с"),
    QStringLiteral("19200 бит/с"),  QStringLiteral("38400 бит/с"), QStringLiteral("57600 бит/с"),
    QStringLiteral("115200 бит/с"),
};

// How often one row may be refused in a row before the choice gives up.
constexpr int MaxRefusalsOfOneRow = 3;

const QStringList GridHeader = {
    QStringLiteral("Наименование"),
    QStringLiteral("Тип подключения"),
    QStringLiteral("Настройки COM порта"),
    QStringLiteral("Настройки TCP соединения"),
};

// The stored value of the current device, or an invalid variant when it is not there.
QVariant ReadLDValue(int index, const QString &valueName)
{
    const auto registry = OpenDriverRegistry(GetStorageType());
    const QString key = LogicalDeviceGroup(index) + QLatin1Char('/') + valueName;
    return registry->contains(key) ? registry->value(key) : QVariant();
}

} // namespace

QString GetLDString(int index, const QString &valueName)
{
    const QVariant value = ReadLDValue(index, valueName);
    return value.canConvert<QString>() ? value.toString() : QString();
}

int GetLDInteger(int index, const QString &valueName)
{
    const QVariant value = ReadLDValue(index, valueName);
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : -1;
}

QString BaudRateText(int index)
{
    return index >= 0 && index < BaudRateTexts.size() ? BaudRateTexts.at(index) : QStringLiteral("ошибка");
}

QString ConnectionTypeText(int type)
{
    return type >= 0 && type < ConnectionTexts.size() ? ConnectionTexts.at(type) : QString();
}

QString ComSettingsText(int comNumber, int baudrate)
{
    return QStringLiteral("COM:") + QString::number(comNumber) + QLatin1Char(' ') + BaudRateText(baudrate);
}

QString TcpSettingsText(int useIPAddress, const QString &ipAddress, const QString &computerName, int port)
{
    return (useIPAddress == 1 ? ipAddress : computerName) + QLatin1Char(':') + QString::number(port);
}

QString GetLDComSettings(int index)
{
    return ComSettingsText(GetLDInteger(index, QStringLiteral("ComNumber")),
                           GetLDInteger(index, QStringLiteral("Baudrate")));
}

QString GetLDTcpSettings(int index)
{
    return TcpSettingsText(
        GetLDInteger(index, QStringLiteral("UseIPAddress")), GetLDString(index, QStringLiteral("IPAddress")),
        GetLDString(index, QStringLiteral("ComputerName")), GetLDInteger(index, QStringLiteral("TCPPort")));
}

TSelectLD::TSelectLD(TMirvalt &drv)
    : FDrv(drv)
    , FHeader(ColumnCount)
{ }

void TSelectLD::PrepareGrid()
{
    FHeader = GridHeader;
}

void TSelectLD::FillEcrList()
{
    FRows.clear();
    FDrv.GetCountLD(); // a failure leaves LDCount as it was; the list then shows what it says
    const int count = std::max(0, FDrv.LDCount);
    FEnabled.assign(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        FCurrentLDIndex = i;
        QStringList row(ColumnCount);
        row[0] = GetLDString(i, QStringLiteral("Name"));
        const int type = GetLDInteger(i, QStringLiteral("ConnectionType"));
        row[1] = ConnectionTypeText(type);
        if (type == ConnectionLocal) {
            row[2] = GetLDComSettings(i);
            FEnabled[size_t(i)] = true;
        } else if (type == ConnectionTcpSocket) {
            row[3] = GetLDTcpSettings(i);
        }
        FRows << row;
    }
    FSelectedRow = count > 0 ? 1 : 0;
    FActivatedRow = 0;
}

bool TSelectLD::SelectDevice(int row)
{
    if (row >= 0 && row <= FRows.size())
        FSelectedRow = row;
    if (row < 1 || row > int(FEnabled.size()) || !FEnabled[size_t(row - 1)])
        return false;
    FDrv.LDNumber = row;
    if (FDrv.SetActiveLD() != MirvaltCode::Ok)
        return false;
    FActivatedRow = row;
    return true;
}

void TSelectLD::SetupButtonClick()
{
    FDrv.ShowProperties(); // the driver's dialog; what it answers does not matter here
    FillEcrList();
}

TDeviceGrid TSelectLD::Grid()
{
    TDeviceGrid grid;
    grid.Header = FHeader;
    grid.Rows = FRows;
    grid.Enabled = QList<bool>(FEnabled.begin(), FEnabled.end());
    grid.Selected = FSelectedRow - 1;
    grid.Configure = [this] {
        SetupButtonClick();
        return Grid();
    };
    grid.Select = [this](int row) {
        return SelectDevice(row + 1);
    };
    return grid;
}

bool SelectLogicalDevice(IUserInterface &ui, TMirvalt &drv)
{
    TSelectLD form(drv);
    form.PrepareGrid();
    form.FillEcrList();
    // The window stays until a device is active or the user leaves; a window that already made
    // its row active through the grid's Select is taken at its word. A front end with a fixed
    // answer (a device number on the command line) would offer a refused row forever, so the
    // same row refused a few times running ends the choice as if cancelled.
    int refusedRow = -1;
    int refusals = 0;
    for (;;) {
        const int row = ui.ChooseLogicalDevice(form.Grid());
        if (row < 0)
            return false;
        if (form.ActivatedRow() == row + 1 || form.SelectDevice(row + 1))
            return true;
        refusals = row == refusedRow ? refusals + 1 : 1;
        refusedRow = row;
        if (refusals >= MaxRefusalsOfOneRow)
            return false;
    }
}

} // namespace tessaro
