/*
 * Tests how the driver's logical-device settings are found and shown. A storage type is read once
 * per process from a Mirvalt.xml parameter file, with the all-users folder taking precedence over
 * the user's. That storage type selects the registry hive from which each device's values are
 * read, and the values are turned into display texts. The fixture clears both parameter-file
 * folders and both hives, resets the cached storage type, and points the log at a fresh file so
 * that read errors can be checked. DeviceChoiceTest adds a scripted backend that reports a device
 * count and records activations, for the selection grid and for the choice run through the UI
 * port.
 */
#include "device/logicaldevices.h"

#include "casename.h"
#include "device/driverpaths.h"
#include "device/xmldriverparams.h"
#include "fakeui.h"
#include "log/logfile.h"
#include "scriptedbackend.h"
#include "testenv.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TScriptedBackend;

// The hive numbers match the storage type: with no parameter file the type is 1 and values come
// from the user hive, while type 0 reads the machine hive.
constexpr int UserHive = 1;
constexpr int MachineHive = 0;

// Every test starts with no parameter file, empty driver registry places in both hives and the
// storage type not yet read.
class LogicalDevicesTest : public ::testing::Test
{
protected:
    QString LogPath;

    // Removing the parameter files, clearing both hives and resetting the cache gives every test
    // the same starting point. Enabling the log on a fresh path means any line found there was
    // written by this test.
    void SetUp() override
    {
        for (const QString &folder : {GetDriverCommonDataPath(), GetDriverUserDataPath()})
            QFile::remove(folder + QStringLiteral("Mirvalt.xml"));
        for (int hive : {UserHive, MachineHive}) {
            auto registry = OpenDriverRegistry(hive);
            registry->clear();
            registry->sync();
        }
        // The storage type is cached for the process, so without this reset a value read by an
        // earlier test would be reused.
        ResetStorageTypeCache();
        LogPath = test::NewTempDir(QStringLiteral("log")) + QStringLiteral("/driver.log");
        LogFile().SetFileName(LogPath);
        LogFile().SetEnabled(true);
    }

    // Turns the log off and drops the cached storage type, so later tests in the same process
    // neither write to this log nor see this test's value.
    void TearDown() override
    {
        LogFile().SetEnabled(false);
        LogFile().SetFileName(QString());
        ResetStorageTypeCache();
    }

    // Writes the bytes exactly as given, so the text must already be encoded, as Document does.
    static void WriteParams(const QString &folder, const QByteArray &ansiText)
    {
        QDir().mkpath(folder); // the all-users folder is an administrator's to make
        QFile file(folder + QStringLiteral("Mirvalt.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ansiText);
    }

    // Prepends the windows-1251 declaration and encodes the whole text with ToAnsi, so Cyrillic
    // element names are stored in the encoding the declaration names.
    static QByteArray Document(const QString &body)
    {
        return ToAnsi(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n") + body);
    }

    // Writes the values into the group for index in the given hive. The sync stores them before
    // the code under test reads that hive.
    static void AddDevice(int hive, int index, const QVariantMap &values)
    {
        auto registry = OpenDriverRegistry(hive);
        registry->beginGroup(LogicalDeviceGroup(index));
        for (auto it = values.begin(); it != values.end(); ++it)
            registry->setValue(it.key(), it.value());
        registry->endGroup();
        registry->sync();
    }

    // A log that was never created reads as empty, which is how the tests check that nothing was
    // logged.
    QString LogText() const
    {
        QFile file(LogPath);
        return file.open(QIODevice::ReadOnly) ? FromAnsi(file.readAll()) : QString(); // the log is ANSI text
    }
};

// ---- Mirvalt.xml and the storage type ----

struct TStorageTypeCase
{
    const char *Name;
    QString Body; // empty: no file
    // The storage type the read should give: 1 on any failure.
    int Expected;
    QString Logged; // expected in the log after the prefix; empty: nothing logged
};

// A missing file logs the user path followed by " not found". Surrounding spaces are ignored. A
// value that is not a number, or is empty, gives 1 without a log line. A missing Root or
// StorageType element, or broken XML, gives 1 and logs one error. For broken XML only the path
// prefix of the message is checked.
std::vector<TStorageTypeCase> StorageTypeCases()
{
    return {
        {"missing file", {}, 1, GetDriverUserDataPath() + QStringLiteral("Mirvalt.xml not found")},
        {"machine hive", QStringLiteral("<Root><StorageType>0</StorageType></Root>"), 0, {}},
        {"user hive", QStringLiteral("<Root>\r\n  <StorageType>2</StorageType>\r\n</Root>"), 2, {}},
        {"spaces", QStringLiteral("<Root><StorageType> 0 </StorageType></Root>"), 0, {}},
        {"not a number", QStringLiteral("<Root><StorageType>HKLM</StorageType></Root>"), 1, {}},
        {"empty value", QStringLiteral("<Root><StorageType/></Root>"), 1, {}},
        {"other elements and Cyrillic",
         QStringLiteral("<Root><Имя>Драйвер ККТ</Имя><StorageType>0</StorageType></Root>"),
         0,
         {}},
        {"no Root", QStringLiteral("<Params><StorageType>0</StorageType></Params>"), 1,
         QStringLiteral("Node Root not found")},
        {"no StorageType", QStringLiteral("<Root><Storage>0</Storage></Root>"), 1,
         QStringLiteral("Node StorageType not found")},
        {"not XML", QStringLiteral("<Root><StorageType>0</Root>"), 1, GetDriverUserDataPath()},
    };
}

class StorageTypeFromParameterFile : public LogicalDevicesTest, public ::testing::WithParamInterface<TStorageTypeCase>
{
};

// A null Body means no file is written. When an error is expected, the log must hold exactly one
// line: the "[ERROR]" text with two spaces after the colon, then the case's message.
TEST_P(StorageTypeFromParameterFile, Variants)
{
    const TStorageTypeCase &c = GetParam();
    if (!c.Body.isNull())
        WriteParams(GetDriverUserDataPath(), Document(c.Body));
    EXPECT_EQ(GetStorageType(), c.Expected);
    const QString log = LogText();
    if (c.Logged.isEmpty()) {
        EXPECT_EQ(log, QString());
    } else {
        EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Ошибка чтения параметров из файла:  ") + c.Logged))
            << log.toStdString();
        EXPECT_EQ(log.count(u'\n'), 1) << log.toStdString();
    }
}

// CaseName names each instance after the case's Name field.
INSTANTIATE_TEST_SUITE_P(LogicalDevicesTest, StorageTypeFromParameterFile, ::testing::ValuesIn(StorageTypeCases()),
                         test::CaseName<TStorageTypeCase>);

TEST_F(LogicalDevicesTest, LookupCreatesOnlyTheUsersFolder)
{
    // The all-users folder is a system folder (below /usr here); a program run as root must not
    // make it just by looking for the parameter file in it.
    const QString common = GetDriverCommonDataPath();
    ASSERT_TRUE(QDir(common).removeRecursively());
    const QString user = GetDriverUserDataPath();
    ASSERT_TRUE(QDir(user).removeRecursively());
    // With neither file present, the lookup returns the user folder's path and creates that
    // folder, but not the all-users one.
    EXPECT_EQ(TXmlDriverParams::GetParamsFileName(), user + QStringLiteral("Mirvalt.xml"));
    // With no file to read, the storage type falls back to 1.
    EXPECT_EQ(GetStorageType(), 1);
    EXPECT_FALSE(QFileInfo::exists(common));
    EXPECT_TRUE(QFileInfo(user).isDir());
}

TEST_F(LogicalDevicesTest, AllUsersFileWinsAndIsReadOncePerProcess)
{
    // The value 5 is returned as read.
    WriteParams(GetDriverUserDataPath(), Document(QStringLiteral("<Root><StorageType>5</StorageType></Root>")));
    EXPECT_EQ(GetStorageType(), 5);

    // The reset lets the next call read the files again. With both files present, the all-users
    // one is chosen.
    ResetStorageTypeCache();
    WriteParams(GetDriverCommonDataPath(), Document(QStringLiteral("<Root><StorageType>0</StorageType></Root>")));
    EXPECT_EQ(TXmlDriverParams::GetParamsFileName(), GetDriverCommonDataPath() + QStringLiteral("Mirvalt.xml"));
    EXPECT_EQ(GetStorageType(), 0);

    // Changed or gone, the file is not read again.
    QFile::remove(GetDriverCommonDataPath() + QStringLiteral("Mirvalt.xml"));
    // The cached 0 is still returned, and since no read happens, the missing file is not logged.
    EXPECT_EQ(GetStorageType(), 0);
    EXPECT_EQ(LogText(), QString());
}

TEST_F(LogicalDevicesTest, SaveWritesAWindows1251DocumentLoadReads)
{
    const QString path = test::NewTempDir() + QStringLiteral("/Mirvalt.xml");
    TXmlDriverParams params;
    params.SetStorageType(0);
    // Save writes a document with the windows-1251 declaration and a StorageType element holding
    // the value.
    params.Save(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<StorageType>0</StorageType>")) << bytes.constData();

    TXmlDriverParams loaded;
    // Setting 7 first shows that Load replaces the value instead of keeping it.
    loaded.SetStorageType(7);
    loaded.Load(path);
    EXPECT_EQ(loaded.StorageType(), 0);

    // Load starts from the defaults, so a failure leaves 1 behind.
    loaded.SetStorageType(0);
    // Loading a file that does not exist throws Exception, and the storage type is left at the
    // default of 1.
    EXPECT_THROW(loaded.Load(path + QStringLiteral(".none")), Exception);
    EXPECT_EQ(loaded.StorageType(), 1);
    // Save throws EInOutError for a folder that does not exist; the folders are not created.
    EXPECT_THROW(params.Save(test::NewTempDir() + QStringLiteral("/no/such/folder/Mirvalt.xml")), EInOutError);
}

// ---- registry values ----

TEST_F(LogicalDevicesTest, ValuesComeFromTheHiveTheStorageTypeNames)
{
    // With no parameter file the storage type is 1, so reads go to the user hive. There, index 0
    // has a name and ComNumber 3, and index 1 has nothing.
    AddDevice(UserHive, 0, {{"Name", QStringLiteral("Касса пользователя")}, {"ComNumber", 3}});
    AddDevice(MachineHive, 0, {{"Name", QStringLiteral("Касса машины")}, {"ComNumber", 4}});
    AddDevice(MachineHive, 1, {{"Name", QStringLiteral("Вторая")}, {"ComNumber", QStringLiteral("x")}});

    int index = 0;
    EXPECT_EQ(GetLDString(index, QStringLiteral("Name")), QStringLiteral("Касса пользователя"));
    EXPECT_EQ(GetLDInteger(index, QStringLiteral("ComNumber")), 3);
    index = 1;
    EXPECT_EQ(GetLDString(index, QStringLiteral("Name")), QString()) << "the machine's devices are not the user's";
    // A missing integer reads as -1, and a missing string as empty.
    EXPECT_EQ(GetLDInteger(index, QStringLiteral("ComNumber")), -1);

    // After the reset, the user file with StorageType 0 sends reads to the machine hive, where
    // index 1 also exists.
    ResetStorageTypeCache();
    WriteParams(GetDriverUserDataPath(), Document(QStringLiteral("<Root><StorageType>0</StorageType></Root>")));
    index = 0;
    EXPECT_EQ(GetLDString(index, QStringLiteral("Name")), QStringLiteral("Касса машины"));
    EXPECT_EQ(GetLDInteger(index, QStringLiteral("ComNumber")), 4);
    index = 1;
    EXPECT_EQ(GetLDString(index, QStringLiteral("Name")), QStringLiteral("Вторая"));
    EXPECT_EQ(GetLDInteger(index, QStringLiteral("ComNumber")), -1) << "a value that is not a number";
    EXPECT_EQ(GetLDString(index, QStringLiteral("Missing")), QString());
    index = 2;
    EXPECT_EQ(GetLDString(index, QStringLiteral("Name")), QString());
    EXPECT_EQ(GetLDInteger(index, QStringLiteral("ComNumber")), -1);
}

TEST_F(LogicalDevicesTest, ConnectionSettingsTexts)
{
    // COM texts combine the port number with the rate for the Baudrate index: 6 gives 115200, and
    // 7 is out of range and gives "ошибка". TCP texts use IPAddress when UseIPAddress is 1,
    // otherwise ComputerName, followed by ":" and the port.
    AddDevice(UserHive, 0, {{"ComNumber", 5}, {"Baudrate", 6}});
    AddDevice(UserHive, 1, {{"ComNumber", 1}, {"Baudrate", 7}});
    AddDevice(UserHive, 2,
              {{"UseIPAddress", 1}, {"IPAddress", "192.168.0.10"}, {"ComputerName", "KASSA"}, {"TCPPort", 7778}});
    AddDevice(UserHive, 3,
              {{"UseIPAddress", 0}, {"IPAddress", "192.168.0.10"}, {"ComputerName", "KASSA"}, {"TCPPort", 211}});
    int index = 0;
    const QString expected[] = {QStringLiteral("COM:5 115200 бит/с"), QStringLiteral("COM:1 ошибка"),
                                QStringLiteral("192.168.0.10:7778"), QStringLiteral("KASSA:211")};
    for (int i = 0; i < 4; ++i) {
        index = i;
        EXPECT_EQ(i < 2 ? GetLDComSettings(index) : GetLDTcpSettings(index), expected[i]) << i;
    }
    index = 9; // nothing stored
    // Missing values read as -1, so the port shows as -1 with the error text, and the TCP text has
    // an empty host.
    EXPECT_EQ(GetLDComSettings(index), QStringLiteral("COM:-1 ошибка"));
    EXPECT_EQ(GetLDTcpSettings(index), QStringLiteral(":-1"));

    // Rate indexes 0 to 6 map in order to 2400 through 115200 bit/s.
    const QStringList rates
        = {QStringLiteral("2400 бит/с"),  QStringLiteral("4800 бит/с"),  QStringLiteral("9600 бит/с"),
           QStringLiteral("19200 бит/с"), QStringLiteral("38400 бит/с"), QStringLiteral("57600 бит/с"),
           QStringLiteral("115200 бит/с")};
    for (int i = 0; i < rates.size(); ++i)
        EXPECT_EQ(BaudRateText(i), rates[i]);
    EXPECT_EQ(BaudRateText(-1), QStringLiteral("ошибка"));

    // The text for type 2 has two spaces before "(DCOM)". Type 7 and -1 have no text.
    EXPECT_EQ(ConnectionTypeText(2), QStringLiteral("Сервер ККМ  (DCOM)"));
    EXPECT_EQ(ConnectionTypeText(1), QStringLiteral("Сервер ККМ (TCP)"));
    EXPECT_EQ(ConnectionTypeText(6), QStringLiteral("Подключение через TCP-сокет"));
    EXPECT_EQ(ConnectionTypeText(7), QString());
    EXPECT_EQ(ConnectionTypeText(-1), QString());
}

// ---- the choice ----

class DeviceChoiceTest : public LogicalDevicesTest
{
protected:
    // The driver owns the scripted backend. Fake refers to that same object through Backend(), so
    // handlers set on Fake answer the driver's calls; it is declared after Drv so that Drv already
    // exists when Fake is initialised.
    TMirvalt Drv {std::make_unique<TScriptedBackend>()};
    TScriptedBackend &Fake = static_cast<TScriptedBackend &>(Drv.Backend());
    // Returned by the GetCountLD handler; tests raise it to make devices appear.
    int Devices = 0;
    // The LDNumber of every SetActiveLD call that reaches the handler.
    QList<int> Activated;

    // The base SetUp runs first, so the hives are cleared before the devices are added. Device 0
    // is local on COM 3 at rate index 2, which is 9600; device 1 is behind a TCP socket, type 6.
    void SetUp() override
    {
        LogicalDevicesTest::SetUp();
        Fake.On(TMirvaltMethod::GetCountLD, [this](TMirvaltProperties &p) {
            p.LDCount = Devices;
            return 0;
        });
        Fake.On(TMirvaltMethod::SetActiveLD, [this](TMirvaltProperties &p) {
            Activated << p.LDNumber;
            return 0;
        });
        // A local register and one behind a TCP socket.
        AddDevice(UserHive, 0,
                  {{"Name", QStringLiteral("Касса 1")}, {"ConnectionType", 0}, {"ComNumber", 3}, {"Baudrate", 2}});
        AddDevice(UserHive, 1,
                  {{"Name", QStringLiteral("Касса 2")},
                   {"ConnectionType", 6},
                   {"UseIPAddress", 1},
                   {"IPAddress", "10.0.0.5"},
                   {"TCPPort", 7778}});
        Devices = 2;
    }
};

TEST_F(DeviceChoiceTest, GridListsEveryDeviceAndOnlyLocalOnesMayBeChosen)
{
    AddDevice(UserHive, 2, {{"Name", QStringLiteral("Сервер")}, {"ConnectionType", 2}});
    AddDevice(UserHive, 3, {{"Name", QStringLiteral("Странная")}, {"ConnectionType", 9}});
    Devices = 5; // the last one has nothing in the registry
    TSelectLD form(Drv);
    // PrepareGrid sets up the header, and FillEcrList adds one row for each device the driver
    // counts.
    form.PrepareGrid();
    form.FillEcrList();
    const TDeviceGrid grid = form.Grid();

    EXPECT_EQ(grid.Header,
              (QStringList {QStringLiteral("Наименование"), QStringLiteral("Тип подключения"),
                            QStringLiteral("Настройки COM порта"), QStringLiteral("Настройки TCP соединения")}));
    // Every counted device gets a row, even one with nothing in the registry (four empty cells).
    // COM settings are filled only for local type 0 and TCP settings only for type 6, and the
    // unknown type 9 has no connection text.
    ASSERT_EQ(grid.Rows.size(), 5);
    EXPECT_EQ(grid.Rows[0],
              (QStringList {QStringLiteral("Касса 1"), QStringLiteral("Локально"), QStringLiteral("COM:3 9600 бит/с"),
                            QString()}));
    EXPECT_EQ(grid.Rows[1],
              (QStringList {QStringLiteral("Касса 2"), QStringLiteral("Подключение через TCP-сокет"), QString(),
                            QStringLiteral("10.0.0.5:7778")}));
    EXPECT_EQ(grid.Rows[2],
              (QStringList {QStringLiteral("Сервер"), QStringLiteral("Сервер ККМ  (DCOM)"), QString(), QString()}));
    EXPECT_EQ(grid.Rows[3], (QStringList {QStringLiteral("Странная"), QString(), QString(), QString()}));
    EXPECT_EQ(grid.Rows[4], QStringList(4));
    // Only local rows can be chosen, and the first row starts selected.
    EXPECT_EQ(grid.Enabled, (QList<bool> {true, false, false, false, false}));
    EXPECT_EQ(grid.Selected, 0);
    EXPECT_EQ(form.CurrentLDIndex(), 4) << "the last index the list read stays";

    // Grid rows count from 1; the device's row number is what the driver gets.
    for (int row : {-1, 0, 2, 3, 4, 5, 6})
        EXPECT_FALSE(form.SelectDevice(row)) << row;
    EXPECT_TRUE(Activated.isEmpty());
    EXPECT_TRUE(form.SelectDevice(1));
    EXPECT_EQ(Activated, QList<int> {1});

    // The queued code 1 answers the next SetActiveLD before the handler, so the activation is
    // refused and SelectDevice returns false.
    Fake.Queue(TMirvaltMethod::SetActiveLD, {1});
    EXPECT_FALSE(form.SelectDevice(1)) << "a refused SetActiveLD keeps the choice open";
}

TEST_F(DeviceChoiceTest, SetupRebuildsTheList)
{
    TSelectLD form(Drv);
    form.PrepareGrid();
    form.FillEcrList();
    Fake.On(TMirvaltMethod::ShowProperties, [this](TMirvaltProperties &) {
        AddDevice(UserHive, 2,
                  {{"Name", QStringLiteral("Новая")}, {"ConnectionType", 0}, {"ComNumber", 7}, {"Baudrate", 7}});
        Devices = 3;
        return 0;
    });
    // Configure calls ShowProperties, whose handler here adds a third local device. The grid is
    // then rebuilt, so the new row appears with rate index 7 shown as "ошибка".
    const TDeviceGrid grid = form.Grid().Configure();
    ASSERT_EQ(grid.Rows.size(), 3);
    EXPECT_EQ(
        grid.Rows[2],
        (QStringList {QStringLiteral("Новая"), QStringLiteral("Локально"), QStringLiteral("COM:7 ошибка"), QString()}));
    EXPECT_EQ(grid.Enabled, (QList<bool> {true, false, true}));
    // Select(2) takes the third row, and the driver is given device number 3.
    EXPECT_TRUE(grid.Select(2));
    EXPECT_EQ(Activated, QList<int> {3});
}

TEST_F(DeviceChoiceTest, SelectLogicalDeviceRunsTheChoiceThroughThePort)
{
    // A TCP row and a refused activation keep the window open; the local row is then taken.
    test::Ui().DeviceChoices = {1, 0, 0};
    Fake.Queue(TMirvaltMethod::SetActiveLD, {6});
    EXPECT_TRUE(SelectLogicalDevice(test::Ui(), Drv));
    EXPECT_EQ(Fake.CallCount(QStringLiteral("SetActiveLD")), 2);
    EXPECT_EQ(Activated, QList<int> {1});
    EXPECT_EQ(Drv.LDNumber, 1);
    EXPECT_EQ(test::Ui().Events.count(QStringLiteral("choose device: 2 rows")), 3);
    EXPECT_EQ(test::Ui().LastDeviceGrid.Rows[0][0], QStringLiteral("Касса 1"));

    // -1 is the cancel answer: the choice returns false and no activation is tried.
    test::Ui().DeviceChoices = {-1};
    Fake.Calls.clear();
    EXPECT_FALSE(SelectLogicalDevice(test::Ui(), Drv));
    EXPECT_EQ(Fake.CallCount(QStringLiteral("SetActiveLD")), 0);

    // A fixed answer that keeps being refused ends the choice instead of asking forever.
    test::Ui().DeviceChoices = {0, 0, 0, 0};
    Fake.Calls.clear();
    Fake.Queue(TMirvaltMethod::SetActiveLD, {6, 6, 6, 6});
    EXPECT_FALSE(SelectLogicalDevice(test::Ui(), Drv));
    EXPECT_EQ(Fake.CallCount(QStringLiteral("SetActiveLD")), 3);
    EXPECT_EQ(test::Ui().DeviceChoices.size(), 1u);
}

} // namespace
} // namespace tessaro
