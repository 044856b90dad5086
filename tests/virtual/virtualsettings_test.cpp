// The virtual driver's settings as its settings dialog changes them: logical devices added with a
// new register, edited, removed, and bad input refused before anything is written; and the
// driver's ShowProperties running the dialog a front end installed.
#include "fakeclock.h"
#include "virtualdevice.h"

#include "device/virtual/statechange.h"
#include "device/virtual/virtualsettings.h"
#include "util/errors.h"

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// The list test shows connection type 0 as "Локально" and baud index 6 as 115200 бит/с.
TLogicalDevice Local(const QString &name, int com = 3, int baud = 6)
{
    TLogicalDevice d;
    d.Name = name;
    d.ConnectionType = 0;
    d.ComNumber = com;
    d.Baudrate = baud;
    return d;
}

TLogicalDevice TcpSocket(const QString &name, const QString &ip, int port)
{
    TLogicalDevice d;
    d.Name = name;
    d.ConnectionType = 6;
    d.UseIPAddress = 1;
    d.IPAddress = ip;
    d.TCPPort = port;
    return d;
}

// ModelCode is cleared so it is taken from the serial's characters 7–10. For example,
// 0001110150000777 gives 0150.
TRegisterIdentity Identity(const QString &serial, const QString &firmware = QStringLiteral("C.1"), int build = 22414,
                           int bootloader = 105)
{
    TRegisterIdentity i;
    i.Serial = serial;
    i.ModelCode.clear();
    i.Firmware = firmware;
    i.Build = build;
    i.Bootloader = bootloader;
    return i;
}

class VirtualSettingsTest : public testing::Test
{
protected:
    // Clearing both before and after keeps devices and registers from passing between tests.
    void SetUp() override { ClearDriverSettings(); }
    void TearDown() override { ClearDriverSettings(); }
    // What the message of a refused change says, or "" when nothing was refused.
    static QString Refusal(const std::function<void()> &change)
    {
        // Only Exception is caught, so any other exception still fails the test.
        try {
            change();
        } catch (const Exception &e) {
            return e.Message();
        }
        return {};
    }
};

TEST_F(VirtualSettingsTest, AddedDevicesAreListedAndTheDriverReachesTheirRegisters)
{
    // With no serial, one is made from the model code: the first is 0001110150000123, as checked
    // below.
    TRegisterIdentity byModel; // no serial: made from the model code
    byModel.ModelCode = QStringLiteral("0150");
    byModel.Firmware = QStringLiteral("C.2");
    byModel.Build = 23001;
    byModel.Bootloader = 110;
    // AddVirtualLogicalDevice returns the index given to the new device: 0, then 1.
    EXPECT_EQ(AddVirtualLogicalDevice(Local(QStringLiteral("Касса 1")), byModel), 0);
    EXPECT_EQ(AddVirtualLogicalDevice(TcpSocket(QStringLiteral("Касса 2"), QStringLiteral("192.168.0.10"), 7778),
                                      Identity(QStringLiteral("0002220149000456"))),
              1);

    // Rows come in index order. For a local device the TCP column is empty, and for a TCP device
    // the COM column is empty.
    const QList<TDriverSettingsRow> rows = ListDriverSettings();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Index, 0);
    EXPECT_EQ(rows[0].Device.Name, QStringLiteral("Касса 1"));
    EXPECT_EQ(rows[0].ConnectionText, QStringLiteral("Локально"));
    EXPECT_EQ(rows[0].ComSettings, QStringLiteral("COM:3 115200 бит/с"));
    EXPECT_EQ(rows[0].TcpSettings, QString());
    ASSERT_TRUE(rows[0].Register);
    EXPECT_EQ(rows[0].Register->Serial, QStringLiteral("0001110150000123"));
    EXPECT_EQ(rows[0].Register->ModelCode, QStringLiteral("0150"));
    EXPECT_EQ(rows[0].Register->Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(rows[0].Register->Build, 23001);
    EXPECT_EQ(rows[0].Register->Bootloader, 110);
    EXPECT_EQ(rows[1].ConnectionText, QStringLiteral("Подключение через TCP-сокет"));
    EXPECT_EQ(rows[1].ComSettings, QString());
    EXPECT_EQ(rows[1].TcpSettings, QStringLiteral("192.168.0.10:7778"));
    ASSERT_TRUE(rows[1].Register);
    EXPECT_EQ(rows[1].Register->Serial, QStringLiteral("0002220149000456"));
    // Each add makes its own register.
    EXPECT_NE(rows[0].Device.VirtualDevice, rows[1].Device.VirtualDevice);

    // The driver starts on the first device. LDNumber counts from 1, so 2 selects the row at index
    // 1.
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.GetCountLD(), 0);
    EXPECT_EQ(drv.LDCount, 2);
    ASSERT_EQ(drv.GetECRStatus(), 0);
    EXPECT_EQ(drv.ECRSoftVersion, QStringLiteral("C.2"));
    EXPECT_EQ(drv.ECRBuild, 23001);
    drv.LDNumber = 2;
    ASSERT_EQ(drv.SetActiveLD(), 0);
    ASSERT_EQ(drv.ReadSerialNumber(), 0);
    EXPECT_EQ(drv.SerialNumber, QStringLiteral("0002220149000456"));

    // Two registers with one serial would share backups and a lock: a typed serial another register
    // has is refused, and one made from the model code skips the numbers taken.
    EXPECT_EQ(Refusal([] {
                  AddVirtualLogicalDevice(Local(QStringLiteral("Касса 3")),
                                          Identity(QStringLiteral("0002220149000456")));
              }),
              QStringLiteral("Заводской номер 0002220149000456 уже есть у виртуальной ККТ \"%1\".")
                  .arg(rows[1].Device.VirtualDevice));
    // The refused add created no register file.
    EXPECT_EQ(ListVirtualDeviceIds().size(), 2);
    TRegisterIdentity sameModel = byModel;
    // 0001110150000123 is taken, so the next serials made for model 0150 are 124 and then 125.
    for (const char *expected : {"0001110150000124", "0001110150000125"}) {
        AddVirtualLogicalDevice(Local(QStringLiteral("Ещё одна")), sameModel);
        EXPECT_EQ(ListDriverSettings().last().Register->Serial, QString::fromLatin1(expected));
    }
    // Editing a register keeps its own serial; taking another's is refused.
    EXPECT_EQ(Refusal([] {
                  // Giving a register its own serial again is not a clash.
                  EditVirtualLogicalDevice(0, Local(QStringLiteral("Касса 1")),
                                           Identity(QStringLiteral("0001110150000123")));
              }),
              QString());
    // 0001110150000124 belongs to the device at index 2, and the message names that device's
    // register.
    EXPECT_EQ(Refusal([] {
                  EditVirtualLogicalDevice(0, Local(QStringLiteral("Касса 1")),
                                           Identity(QStringLiteral("0001110150000124")));
              }),
              QStringLiteral("Заводской номер 0001110150000124 уже есть у виртуальной ККТ \"%1\".")
                  .arg(ListDriverSettings().at(2).Device.VirtualDevice));
}

TEST_F(VirtualSettingsTest, EditChangesTheSettingsAndTheRegistersIdentity)
{
    AddVirtualLogicalDevice(Local(QStringLiteral("Касса 1")), Identity(QStringLiteral("0001110149000123")));
    const QString id = ListDriverSettings().at(0).Device.VirtualDevice;

    TLogicalDevice changed = TcpSocket(QStringLiteral("Касса у окна"), QString(), 7000);
    changed.UseIPAddress = 0;
    changed.ComputerName = QStringLiteral("kassa-server");
    // Even so, the row keeps its old register id, as checked below.
    changed.VirtualDevice = QStringLiteral("someone-else"); // the register behind it is not the caller's to choose
    EditVirtualLogicalDevice(0, changed,
                             Identity(QStringLiteral("0001110150000777"), QStringLiteral("D.1"), 24000, 120));

    const TDriverSettingsRow row = ListDriverSettings().at(0);
    EXPECT_EQ(row.Device.Name, QStringLiteral("Касса у окна"));
    // With UseIPAddress 0, the TCP column shows the computer name in place of an address.
    EXPECT_EQ(row.TcpSettings, QStringLiteral("kassa-server:7000"));
    EXPECT_EQ(row.Device.VirtualDevice, id);
    ASSERT_TRUE(row.Register);
    EXPECT_EQ(row.Register->Serial, QStringLiteral("0001110150000777"));
    EXPECT_EQ(row.Register->ModelCode, QStringLiteral("0150"));

    // The driver sees the new identity; the rest of the register (its tables) is kept.
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.GetECRStatus(), 0);
    EXPECT_EQ(drv.ECRSoftVersion, QStringLiteral("D.1"));
    EXPECT_EQ(drv.ECRBuild, 24000);
    ASSERT_EQ(drv.ReadLoaderVersion(), 0);
    EXPECT_EQ(drv.LoaderVersion, QStringLiteral("120"));
    // The organisation name set when the register was created survives the edit. Generation counts
    // writes from 0 at creation, so one edit gives 1.
    const TVirtualState state = LoadVirtualState(id);
    EXPECT_EQ(state.Name(), QStringLiteral("ООО \"Ромашка\""));
    EXPECT_EQ(state.Generation, 1) << "changed once, by the edit";

    // A device whose register is gone gets a new one with the identity given.
    QFile::remove(VirtualStatePath(id));
    // Once the file is gone the row has no register, and the edit below creates a new one.
    ASSERT_FALSE(ListDriverSettings().at(0).Register);
    EditVirtualLogicalDevice(0, changed, Identity(QStringLiteral("0001110150000888")));
    const TDriverSettingsRow remade = ListDriverSettings().at(0);
    ASSERT_TRUE(remade.Register) << remade.RegisterError.toStdString();
    EXPECT_EQ(remade.Register->Serial, QStringLiteral("0001110150000888"));
}

TEST_F(VirtualSettingsTest, RemoveRenumbersAndDropsRegistersNoDeviceReaches)
{
    AddVirtualLogicalDevice(Local(QStringLiteral("A")), Identity(QStringLiteral("0001110149000001")));
    AddVirtualLogicalDevice(Local(QStringLiteral("B")), Identity(QStringLiteral("0001110149000002")));
    const QString a = ListDriverSettings().at(0).Device.VirtualDevice;
    const QString b = ListDriverSettings().at(1).Device.VirtualDevice;
    TLogicalDevice sharing = Local(QStringLiteral("B again"));
    sharing.VirtualDevice = b;
    // The third device is written directly and shares b's register.
    ASSERT_EQ(WriteLogicalDevice(2, sharing), 2);

    // Removing index 0 shifts the others down: B to 0 and "B again" to 1. a's register is deleted
    // because no device points to it now.
    RemoveVirtualLogicalDevice(0);
    QList<TDriverSettingsRow> rows = ListDriverSettings();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Device.Name, QStringLiteral("B"));
    EXPECT_EQ(rows[1].Index, 1);
    EXPECT_FALSE(QFile::exists(VirtualStatePath(a)));

    RemoveVirtualLogicalDevice(0);
    EXPECT_TRUE(QFile::exists(VirtualStatePath(b))) << "\"B again\" still reaches it";
    // The last device using b is removed, so b's register goes too.
    RemoveVirtualLogicalDevice(0);
    EXPECT_TRUE(ListDriverSettings().isEmpty());
    EXPECT_TRUE(ListVirtualDeviceIds().isEmpty());

    // Index 0 is shown to the user as №1.
    EXPECT_EQ(Refusal([] { RemoveVirtualLogicalDevice(0); }), QStringLiteral("Логическое устройство №1 не найдено."));
}

TEST_F(VirtualSettingsTest, BadInputIsRefusedWithAMessageAndNothingIsWritten)
{
    // Spoil puts exactly one defect into an otherwise valid device or identity, and Message is the
    // text expected for it.
    struct TCase
    {
        const char *What;
        std::function<void(TLogicalDevice &, TRegisterIdentity &)> Spoil;
        QString Message;
    };
    const TLogicalDevice goodDevice = TcpSocket(QStringLiteral("Касса"), QStringLiteral("10.0.0.1"), 7778);
    const QList<TCase> cases = {
        {"empty name", [](TLogicalDevice &d, auto &) { d.Name = QStringLiteral("  "); },
         QStringLiteral("Укажите наименование логического устройства.")},
        {"connection type", [](TLogicalDevice &d, auto &) { d.ConnectionType = 7; },
         QStringLiteral("Неизвестный тип подключения: 7.")},
        {"COM port", [](TLogicalDevice &d, auto &) { d = Local(d.Name, 0); },
         QStringLiteral("Номер COM порта должен быть от 1 до 255.")},
        {"baud rate", [](TLogicalDevice &d, auto &) { d = Local(d.Name, 3, 7); },
         QStringLiteral("Неизвестная скорость обмена: 7.")},
        {"IP address", [](TLogicalDevice &d, auto &) { d.IPAddress = QStringLiteral("10.0.0.256"); },
         QStringLiteral("Неверный IP адрес: \"10.0.0.256\".")},
        {"computer name",
         [](TLogicalDevice &d, auto &) {
             d.UseIPAddress = 0;
             d.ComputerName = QStringLiteral("my server");
         },
         QStringLiteral("Укажите имя компьютера (без пробелов).")},
        {"TCP port", [](TLogicalDevice &d, auto &) { d.TCPPort = 65536; },
         QStringLiteral("TCP порт должен быть от 1 до 65535.")},
        {"model code",
         [](auto &, TRegisterIdentity &i) {
             i.Serial.clear();
             i.ModelCode = QStringLiteral("149");
         },
         QStringLiteral("Код модели — четыре цифры (например, 0149).")},
        {"serial letters", [](auto &, TRegisterIdentity &i) { i.Serial = QStringLiteral("00011101490001AB"); },
         QStringLiteral("Заводской номер — от 10 до 20 цифр.")},
        {"serial too short", [](auto &, TRegisterIdentity &i) { i.Serial = QStringLiteral("000111014"); },
         QStringLiteral("Заводской номер — от 10 до 20 цифр.")},
        {"model code against serial", [](auto &, TRegisterIdentity &i) { i.ModelCode = QStringLiteral("0150"); },
         QStringLiteral("Код модели \"0150\" не совпадает с символами 7-10 заводского номера 0001110149000123.")},
        {"no firmware", [](auto &, TRegisterIdentity &i) { i.Firmware = QStringLiteral(" "); },
         QStringLiteral("Укажите версию ПО.")},
        {"firmware outside the code page", [](auto &, TRegisterIdentity &i) { i.Firmware = QStringLiteral("C.1✓"); },
         QStringLiteral("Версия ПО \"C.1✓\" не может быть записана в ККТ.")},
        {"build", [](auto &, TRegisterIdentity &i) { i.Build = -1; },
         QStringLiteral("Сборка ПО должна быть от 0 до 65535.")},
        {"bootloader", [](auto &, TRegisterIdentity &i) { i.Bootloader = 70000; },
         QStringLiteral("Версия загрузчика должна быть от 0 до 65535.")},
    };
    // Every case must leave no rows and no register files, which shows that the input is checked
    // before anything is written.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        TLogicalDevice device = goodDevice;
        TRegisterIdentity identity = Identity(QStringLiteral("0001110149000123"));
        c.Spoil(device, identity);
        EXPECT_EQ(Refusal([&] { AddVirtualLogicalDevice(device, identity); }), c.Message);
        EXPECT_TRUE(ListDriverSettings().isEmpty());
        EXPECT_TRUE(ListVirtualDeviceIds().isEmpty());
    }

    // Refused edits leave the device and its register as they were.
    AddVirtualLogicalDevice(goodDevice, Identity(QStringLiteral("0001110149000123")));
    const TDriverSettingsRow before = ListDriverSettings().at(0);
    TLogicalDevice renamed = goodDevice;
    renamed.Name = QStringLiteral("Другая");
    // Too short a serial is refused, and index 3 is out of range (reported as №4). Neither refused
    // edit writes anything.
    EXPECT_EQ(Refusal([&] { EditVirtualLogicalDevice(0, renamed, Identity(QStringLiteral("12"))); }),
              QStringLiteral("Заводской номер — от 10 до 20 цифр."));
    EXPECT_EQ(Refusal([&] { EditVirtualLogicalDevice(3, renamed, Identity(QStringLiteral("0001110149000123"))); }),
              QStringLiteral("Логическое устройство №4 не найдено."));
    const TDriverSettingsRow after = ListDriverSettings().at(0);
    EXPECT_EQ(after.Device.Name, before.Device.Name);
    EXPECT_EQ(after.Register->Serial, before.Register->Serial);
    // Generation still 0 means the register was never rewritten.
    EXPECT_EQ(LoadVirtualState(after.Device.VirtualDevice).Generation, 0);
}

TEST_F(VirtualSettingsTest, ListShowsWhyARowHasNoRegister)
{
    // Three rows are written directly: one without a register id, one naming a register that does
    // not exist, and one whose name contains path parts. Each gets no register and its own reason.
    TLogicalDevice none = Local(QStringLiteral("Без ККТ"));
    TLogicalDevice gone = Local(QStringLiteral("Пропала"));
    gone.VirtualDevice = QStringLiteral("gone");
    TLogicalDevice bad = Local(QStringLiteral("Чужая"));
    bad.VirtualDevice = QStringLiteral("../../etc/passwd");
    WriteLogicalDevice(0, none);
    WriteLogicalDevice(1, gone);
    WriteLogicalDevice(2, bad);
    const QList<TDriverSettingsRow> rows = ListDriverSettings();
    ASSERT_EQ(rows.size(), 3);
    for (const TDriverSettingsRow &row : rows)
        EXPECT_FALSE(row.Register);
    EXPECT_EQ(rows[0].RegisterError, QStringLiteral("нет виртуальной ККТ"));
    EXPECT_EQ(rows[1].RegisterError, QStringLiteral("виртуальная ККТ \"gone\" не найдена"));
    EXPECT_EQ(rows[2].RegisterError, QStringLiteral("недопустимое имя виртуальной ККТ \"../../etc/passwd\""));
}

TEST_F(VirtualSettingsTest, ShowPropertiesRunsTheInstalledHandler)
{
    AddVirtualLogicalDevice(Local(QStringLiteral("A")), Identity(QStringLiteral("0001110149000001")));
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.ReadSerialNumber(), 0);
    // The factory made a virtual backend, and the handler is installed on that backend.
    auto &backend = static_cast<TVirtualBackend &>(drv.Backend());
    EXPECT_EQ(drv.ShowProperties(), 0) << "no handler: nothing to show";

    int shown = 0;
    // The handler changes the device list, and afterwards the driver reads the serial of the new
    // device.
    backend.SetPropertiesHandler([&shown] {
        ++shown;
        // The user replaces the active device by another one.
        RemoveVirtualLogicalDevice(0);
        AddVirtualLogicalDevice(Local(QStringLiteral("B")), Identity(QStringLiteral("0001110149000002")));
        return 0;
    });
    EXPECT_EQ(drv.ShowProperties(), 0);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(drv.ReadSerialNumber(), 0) << "the driver follows the changed list";
    EXPECT_EQ(drv.SerialNumber, QStringLiteral("0001110149000002"));

    // The handler's return value becomes ShowProperties' result. An empty handler gives 0 again.
    backend.SetPropertiesHandler([] { return 7; });
    EXPECT_EQ(drv.ShowProperties(), 7);
    backend.SetPropertiesHandler({});
    EXPECT_EQ(drv.ShowProperties(), 0);
}

} // namespace
} // namespace tessaro::test
