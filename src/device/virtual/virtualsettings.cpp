/*
 * Checks and applies the virtual driver's settings: the logical devices the driver keeps, and the
 * virtual register state file each one names in VirtualDevice. A change first checks the logical
 * device and the register identity, then changes or creates the register's state file, and only
 * then writes the logical device. When that last write fails, a register created by the same call
 * is dropped again. Identities are checked against the serials of all other registers, read by
 * peeking at each state file. A new register's id is made from its serial, and every error reaches
 * the caller as Exception.
 */
#include "virtualsettings.h"

#include "defaultdevice.h"
#include "statechange.h"
#include "statestore.h"

#include "device/logicaldevices.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace tessaro::virt {
namespace {

constexpr int MaxComNumber = 255;
constexpr int MaxWord = 65535;
constexpr int MinSerialLength = 10; // the model code is characters 7 to 10
constexpr int MaxSerialLength = 20; // the width of the serial's cell in table 18
constexpr int MaxTextLength = 255;

bool IsIPv4Address(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int part = 1; part <= 4; ++part)
        if (match.captured(part).toInt() > 255)
            return false;
    return true;
}

// The empty string matches, so callers that need at least one digit check the length themselves.
bool IsDigits(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]*$"));
    return pattern.match(text).hasMatch();
}

// Turns a zero-based index into the number the user sees: index 0 becomes "1".
QString Number(int index)
{
    return QString::number(index + 1);
}

// Throws when no logical device has this index, so edit and remove stop before any check or write.
TLogicalDevice ReadExisting(int index)
{
    const std::optional<TLogicalDevice> device = ReadLogicalDevice(index);
    if (!device)
        throw Exception(QStringLiteral("Логическое устройство №%1 не найдено.").arg(Number(index)));
    return *device;
}

TRegisterIdentity IdentityOf(const TVirtualState &state)
{
    return {state.Serial(), state.ModelCode(), state.Firmware, state.Build, state.Bootloader};
}

// Only the serial is written, into cell 18/1/1, and no model code is written. The checked model
// code is always characters 7-10 of that serial.
void ApplyIdentity(TVirtualState &state, const TRegisterIdentity &identity)
{
    state.SetCellText(18, 1, 1, identity.Serial);
    state.Firmware = identity.Firmware;
    state.Build = identity.Build;
    state.Bootloader = identity.Bootloader;
}

// Writes a new register with this (checked) identity under a free id made from its serial.
QString CreateRegister(const TRegisterIdentity &identity)
{
    const QString base = QStringLiteral("kkt") + identity.Serial;
    // The first try uses "kkt" plus the serial, and later tries add "-2" up to "-100", skipping
    // any id that already has a state file.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString id = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QString path = VirtualStatePath(id);
        if (QFile::exists(path))
            continue;
        TNewDeviceOptions options;
        options.Id = id;
        options.Serial = identity.Serial;
        options.Firmware = identity.Firmware;
        options.Build = identity.Build;
        options.Bootloader = identity.Bootloader;
        QString error;
        if (TVirtualStore::Create(path, NewVirtualState(options), false, &error))
            return id;
        // When Create fails but the file now exists, another writer took this id first, so the
        // loop goes on to the next suffix. Any other failure ends the call.
        if (!QFile::exists(path)) // not another writer taking the same id first
            throw Exception(QStringLiteral("Не удалось создать виртуальную ККТ: ") + error);
    }
    throw Exception(
        QStringLiteral("Не удалось подобрать имя для виртуальной ККТ с заводским номером %1.").arg(identity.Serial));
}

// The serial of every virtual register but except, with the register that holds it.
QHash<QString, QString> SerialHolders(const QString &except)
{
    // Registers whose state cannot be peeked are left out. When two registers share a serial, the
    // one met later in the listing replaces the earlier one as its holder.
    QHash<QString, QString> holders;
    for (const QString &id : ListVirtualDeviceIds()) {
        if (id == except)
            continue;
        TVirtualStore store(VirtualStatePath(id));
        if (const TVirtualState *state = store.Peek())
            holders.insert(state->Serial(), id);
    }
    return holders;
}

// Two registers with one serial would share their backups and their lock: a serial made from the
// model code takes the first number no other register has.
QString FreeSerial(const QString &modelCode, const QHash<QString, QString> &holders)
{
    // With model code "0149" and number 123 this gives "0001110149000123". That is 16 digits, with
    // "0149" at characters 7-10, so it passes CheckRegisterIdentity's length and model checks.
    for (int number = 123; number <= 999999; ++number) {
        const QString serial
            = QStringLiteral("000111") + modelCode + QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
        if (!holders.contains(serial))
            return serial;
    }
    throw Exception(QStringLiteral("Все заводские номера модели %1 уже заняты виртуальными ККТ.").arg(modelCode));
}

// A failure to remove the file is ignored, because callers use this only to clean up before they
// throw or return.
void DropRegister(const QString &id)
{
    QString ignored;
    RemoveVirtualStateFile(id, &ignored);
}

} // namespace

// Besides ConnectionTcpSocket, types 1 and 2 also count as network connections. CheckLogicalDevice
// then requires an address or a computer name and a port for them.
bool UsesNetworkConnection(int connectionType)
{
    return connectionType == 1 || connectionType == 2 || connectionType == ConnectionTcpSocket;
}

QList<TDriverSettingsRow> ListDriverSettings()
{
    QList<TDriverSettingsRow> rows;
    const QList<TLogicalDevice> devices = ReadLogicalDevices();
    // Builds one row per logical device in the driver's order, so Index is the position a later
    // edit or remove must use.
    for (int i = 0; i < devices.size(); ++i) {
        TDriverSettingsRow row;
        row.Index = i;
        row.Device = devices[i];
        const TLogicalDevice &d = row.Device;
        row.ConnectionText = ConnectionTypeText(d.ConnectionType);
        // Only one of ComSettings and TcpSettings is filled. Other connection types leave both
        // empty.
        if (d.ConnectionType == ConnectionLocal)
            row.ComSettings = ComSettingsText(d.ComNumber, d.Baudrate);
        else if (d.ConnectionType == ConnectionTcpSocket)
            row.TcpSettings = TcpSettingsText(d.UseIPAddress, d.IPAddress, d.ComputerName, d.TCPPort);
        // The register is looked up in four cases: no id, an invalid id, no state file, and a file
        // that cannot be read, where the store's own error is shown. Only a readable state gives
        // Register.
        if (d.VirtualDevice.isEmpty()) {
            row.RegisterError = QStringLiteral("нет виртуальной ККТ");
        } else if (!IsValidDeviceId(d.VirtualDevice)) {
            row.RegisterError = QStringLiteral("недопустимое имя виртуальной ККТ \"%1\"").arg(d.VirtualDevice);
        } else {
            TVirtualStore store(VirtualStatePath(d.VirtualDevice));
            if (const TVirtualState *state = store.Peek())
                row.Register = IdentityOf(*state);
            else if (!QFile::exists(store.Path()))
                row.RegisterError = QStringLiteral("виртуальная ККТ \"%1\" не найдена").arg(d.VirtualDevice);
            else
                row.RegisterError = store.LastError();
        }
        rows << row;
    }
    return rows;
}

void CheckLogicalDevice(const TLogicalDevice &device)
{
    if (device.Name.trimmed().isEmpty())
        throw Exception(QStringLiteral("Укажите наименование логического устройства."));
    if (device.Name.size() > MaxTextLength)
        throw Exception(QStringLiteral("Наименование длиннее %1 символов.").arg(MaxTextLength));
    // The connection type must lie in 0..6. COM settings are checked only for a local device, and
    // address settings only for network types.
    if (device.ConnectionType < 0 || device.ConnectionType >= ConnectionTypeCount)
        throw Exception(QStringLiteral("Неизвестный тип подключения: %1.").arg(device.ConnectionType));
    if (device.ConnectionType == ConnectionLocal) {
        if (device.ComNumber < 1 || device.ComNumber > MaxComNumber)
            throw Exception(QStringLiteral("Номер COM порта должен быть от 1 до %1.").arg(MaxComNumber));
        if (device.Baudrate < 0 || device.Baudrate >= BaudRateCount)
            throw Exception(QStringLiteral("Неизвестная скорость обмена: %1.").arg(device.Baudrate));
    }
    if (UsesNetworkConnection(device.ConnectionType)) {
        // With UseIPAddress 1 the address must be dotted IPv4. Any other value requires a computer
        // name with no whitespace.
        if (device.UseIPAddress == 1 && !IsIPv4Address(device.IPAddress))
            throw Exception(QStringLiteral("Неверный IP адрес: \"%1\".").arg(device.IPAddress));
        if (device.UseIPAddress != 1
            && (device.ComputerName.isEmpty()
                || device.ComputerName.contains(QRegularExpression(QStringLiteral("\\s")))))
            throw Exception(QStringLiteral("Укажите имя компьютера (без пробелов)."));
        if (device.TCPPort < 1 || device.TCPPort > MaxWord)
            throw Exception(QStringLiteral("TCP порт должен быть от 1 до %1.").arg(MaxWord));
    }
}

TRegisterIdentity CheckRegisterIdentity(const TRegisterIdentity &identity, const QString &ownRegister)
{
    // The serial, model code and firmware are trimmed before any check, so " C.1 " is stored as
    // "C.1".
    TRegisterIdentity checked = identity;
    checked.Serial = identity.Serial.trimmed();
    checked.ModelCode = identity.ModelCode.trimmed();
    checked.Firmware = identity.Firmware.trimmed();
    // With no serial, the model code must be exactly four digits and a free serial is generated
    // from it. With a serial, it must be 10-20 digits, and a model code given alongside it must
    // equal characters 7-10.
    if (checked.Serial.isEmpty()) {
        if (checked.ModelCode.size() != 4 || !IsDigits(checked.ModelCode))
            throw Exception(QStringLiteral("Код модели — четыре цифры (например, 0149)."));
        checked.Serial = FreeSerial(checked.ModelCode, SerialHolders(ownRegister));
    } else if (!IsDigits(checked.Serial) || checked.Serial.size() < MinSerialLength
               || checked.Serial.size() > MaxSerialLength) {
        throw Exception(
            QStringLiteral("Заводской номер — от %1 до %2 цифр.").arg(MinSerialLength).arg(MaxSerialLength));
    } else if (!checked.ModelCode.isEmpty() && checked.ModelCode != checked.Serial.mid(6, 4)) {
        throw Exception(QStringLiteral("Код модели \"%1\" не совпадает с символами 7-10 заводского номера %2.")
                            .arg(checked.ModelCode, checked.Serial));
    }
    // From here on the model code always comes from the serial. This covers an empty model code
    // given with a serial.
    checked.ModelCode = checked.Serial.mid(6, 4);
    // This runs for a generated serial too, and it skips ownRegister so an edit may keep its own
    // serial.
    if (const QString holder = SerialHolders(ownRegister).value(checked.Serial); !holder.isEmpty())
        throw Exception(
            QStringLiteral("Заводской номер %1 уже есть у виртуальной ККТ \"%2\".").arg(checked.Serial, holder));
    if (checked.Firmware.isEmpty())
        throw Exception(QStringLiteral("Укажите версию ПО."));
    // The device keeps single-byte texts: what the code page lacks would come back as '?'.
    if (checked.Firmware.size() > MaxTextLength || FromAnsi(ToAnsi(checked.Firmware)) != checked.Firmware)
        throw Exception(QStringLiteral("Версия ПО \"%1\" не может быть записана в ККТ.").arg(checked.Firmware));
    if (checked.Build < 0 || checked.Build > MaxWord)
        throw Exception(QStringLiteral("Сборка ПО должна быть от 0 до %1.").arg(MaxWord));
    if (checked.Bootloader < 0 || checked.Bootloader > MaxWord)
        throw Exception(QStringLiteral("Версия загрузчика должна быть от 0 до %1.").arg(MaxWord));
    return checked;
}

int AddVirtualLogicalDevice(const TLogicalDevice &device, const TRegisterIdentity &identity)
{
    CheckLogicalDevice(device);
    // With no ownRegister, every existing register's serial counts as a conflict.
    const TRegisterIdentity checked = CheckRegisterIdentity(identity);
    TLogicalDevice added = device;
    // The register is created before the logical device is written, so a device is never written
    // that points to a register that does not exist.
    added.VirtualDevice = CreateRegister(checked);
    // The index passed is the current count, so the device is appended. A negative result means
    // the write failed.
    const int index = WriteLogicalDevice(int(ReadLogicalDevices().size()), added);
    if (index < 0) {
        DropRegister(added.VirtualDevice); // no register is left behind that no device reaches
        throw Exception(QStringLiteral("Не удалось записать логическое устройство в настройки драйвера."));
    }
    return index;
}

void EditVirtualLogicalDevice(int index, const TLogicalDevice &device, const TRegisterIdentity &identity)
{
    const TLogicalDevice existing = ReadExisting(index);
    CheckLogicalDevice(device);
    // Passing the existing register's id means the serial it already holds is no conflict with
    // itself.
    const TRegisterIdentity checked = CheckRegisterIdentity(identity, existing.VirtualDevice);
    TLogicalDevice edited = device;
    edited.VirtualDevice = existing.VirtualDevice;
    QString created;
    // An existing register keeps its state and only has its identity rewritten. A missing or
    // invalid one is replaced by a new register, whose id goes into the edited device.
    if (IsValidDeviceId(existing.VirtualDevice) && QFile::exists(VirtualStatePath(existing.VirtualDevice))) {
        try {
            ChangeVirtualState(existing.VirtualDevice,
                               [&checked](TVirtualState &state) { ApplyIdentity(state, checked); });
        } catch (const Exception &e) {
            throw Exception(QStringLiteral("Не удалось изменить виртуальную ККТ \"%1\": %2")
                                .arg(existing.VirtualDevice, e.Message()));
        }
    } else {
        created = CreateRegister(checked);
        edited.VirtualDevice = created;
    }
    // Only a register made by this call is dropped when the write fails.
    if (WriteLogicalDevice(index, edited) < 0) {
        if (!created.isEmpty())
            DropRegister(created);
        throw Exception(QStringLiteral("Не удалось записать логическое устройство в настройки драйвера."));
    }
}

void RemoveVirtualLogicalDevice(int index)
{
    const TLogicalDevice existing = ReadExisting(index);
    // The logical device is removed first, so a failure here leaves the register untouched.
    if (!RemoveLogicalDevice(index))
        throw Exception(QStringLiteral("Не удалось удалить логическое устройство №%1.").arg(Number(index)));
    if (!IsValidDeviceId(existing.VirtualDevice))
        return;
    // The devices are read after the removal. The register is kept if any remaining device still
    // names it, so shared registers survive.
    for (const TLogicalDevice &other : ReadLogicalDevices())
        if (other.VirtualDevice == existing.VirtualDevice)
            return; // another logical device still reaches this register
    DropRegister(existing.VirtualDevice);
}

} // namespace tessaro::virt
