// The virtual driver's logical devices: the registry groups that name the virtual register each
// one reaches, counted, chosen and kept in the hive Mirvalt.xml chooses.
#include "fakeclock.h"
#include "virtualdevice.h"

#include "device/driverpaths.h"
#include "device/virtual/virtualcodes.h"
#include "device/xmldriverparams.h"

#include <QFile>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

class LogicalDevicesTest : public VirtualDeviceTest
{
protected:
    // The registry group is cleared in both storage kinds before and after each test, and the
    // params file and the cached storage type are dropped, so a storage choice or device list from
    // one test never reaches the next.
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        ClearRegistry();
    }
    void TearDown() override
    {
        QFile::remove(TXmlDriverParams::GetParamsFileName());
        ResetStorageTypeCache();
        ClearRegistry();
    }
    static void ClearRegistry()
    {
        // Storage 0 is the machine-wide place, as the last test shows; clearing both covers
        // whichever one GetStorageType picks.
        for (const int storage : {0, 1}) {
            const auto settings = OpenDriverRegistry(storage);
            settings->remove(LogicalDevicesGroup);
            settings->sync();
        }
    }
    static TLogicalDevice Device(const QString &name, int connection, const QString &id)
    {
        TLogicalDevice d;
        d.Name = name;
        d.ConnectionType = connection;
        d.VirtualDevice = id;
        return d;
    }
    static QString SerialThrough(TMirvalt &drv)
    {
        // Shows a failed read as "code N", so a mismatch names the driver's result instead of
        // comparing an empty serial.
        return drv.ReadSerialNumber() == 0 ? drv.SerialNumber : QStringLiteral("code %1").arg(drv.ResultCode);
    }
};

TEST_F(LogicalDevicesTest, CountAndChooseReachTheNamedRegister)
{
    virt::TNewDeviceOptions second;
    second.Serial = QStringLiteral("0002220149000456");
    const QString other = NewDevice(second);
    // WriteLogicalDevice returns the index it wrote; index 5 would leave a gap after index 1 and
    // is refused with -1.
    ASSERT_EQ(WriteLogicalDevice(0, Device(QStringLiteral("Касса 1"), 0, Id)), 0);
    ASSERT_EQ(WriteLogicalDevice(1, Device(QStringLiteral("Касса 2"), 6, other)), 1);
    EXPECT_EQ(WriteLogicalDevice(5, Device(QStringLiteral("gap"), 0, other)), -1);

    TMirvalt drv(virt::VirtualDriverFactory(
        tessaro::test::FakeClock())()); // the default backend: the virtual driver following the logical devices
    ASSERT_EQ(drv.GetCountLD(), 0);
    EXPECT_EQ(drv.LDCount, 2);
    const QString first = SerialThrough(drv);
    EXPECT_EQ(first, State().Serial());

    // LDNumber counts from 1, so 2 selects the entry written at index 1.
    drv.LDNumber = 2;
    ASSERT_EQ(drv.SetActiveLD(), 0);
    EXPECT_EQ(SerialThrough(drv), QStringLiteral("0002220149000456"));
    // Numbers 0 and 3 lie outside 1..2; they are refused, and the active device stays the second.
    for (const int bad : {0, 3}) {
        drv.LDNumber = bad;
        EXPECT_EQ(drv.SetActiveLD(), VirtualCode::NoLogicalDevice);
    }
    EXPECT_EQ(SerialThrough(drv), QStringLiteral("0002220149000456")); // still the second
    drv.LDNumber = 1;
    ASSERT_EQ(drv.SetActiveLD(), 0);
    EXPECT_EQ(SerialThrough(drv), first);
}

TEST_F(LogicalDevicesTest, DeviceWithoutVirtualRegisterDoesNotAnswer)
{
    // An entry with no register id is counted, but every device call on it gets NoAnswer; with no
    // entries at all the count is 0 and the result is the same.
    ASSERT_EQ(WriteLogicalDevice(0, Device(QStringLiteral("Пусто"), 0, QString())), 0);
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.GetCountLD(), 0);
    EXPECT_EQ(drv.LDCount, 1);
    EXPECT_EQ(drv.GetECRStatus(), VirtualCode::NoAnswer);

    ClearRegistry();
    TMirvalt none(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(none.GetCountLD(), 0);
    EXPECT_EQ(none.LDCount, 0);
    EXPECT_EQ(none.GetECRStatus(), VirtualCode::NoAnswer);
}

TEST_F(LogicalDevicesTest, RemovingADeviceNumbersTheRestAgain)
{
    const QString other = NewDevice();
    WriteLogicalDevice(0, Device(QStringLiteral("A"), 0, other));
    WriteLogicalDevice(1, Device(QStringLiteral("B"), 0, Id));
    WriteLogicalDevice(2, Device(QStringLiteral("C"), 0, other));
    // Returns how many entries were removed; the remaining one is renumbered to index 0, so index
    // 1 is empty.
    EXPECT_EQ(RemoveLogicalDevicesOf(other), 2);
    const QList<TLogicalDevice> left = ReadLogicalDevices();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].Name, QStringLiteral("B"));
    EXPECT_FALSE(ReadLogicalDevice(1));
}

TEST_F(LogicalDevicesTest, StorageTypeZeroKeepsDevicesMachineWide)
{
    // Written while the user storage is in force, before the switch.
    WriteLogicalDevice(0, Device(QStringLiteral("user"), 0, Id));
    TXmlDriverParams params;
    params.SetStorageType(0);
    params.Save();
    // The storage type is cached, so the cache must be reset for the saved choice to take effect.
    ResetStorageTypeCache();
    ASSERT_EQ(GetStorageType(), 0);
    EXPECT_TRUE(ReadLogicalDevices().isEmpty()); // the user's hive is not consulted
    ASSERT_EQ(WriteLogicalDevice(0, Device(QStringLiteral("machine"), 0, Id)), 0);
    // The entry lands under index 0 in storage 0.
    EXPECT_EQ(OpenDriverRegistry(0)->value(LogicalDeviceGroup(0) + QStringLiteral("/Name")).toString(),
              QStringLiteral("machine"));
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.GetCountLD(), 0);
    EXPECT_EQ(drv.LDCount, 1);
    EXPECT_EQ(SerialThrough(drv), State().Serial());
}

} // namespace
} // namespace tessaro::test
