// The fault plan: chosen codes by method, count and flash, refused cells, a new serial after a
// flash, a device that stops answering.
#include "fakeclock.h"
#include "virtualdevice.h"

#include "device/virtual/firmwareimage.h"
#include "device/virtual/virtualcodes.h"
#include "device/virtual/virtualregister.h"

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// Fixture over the shared virtual device setup: Flash installs an image straight into the state,
// and Codes gathers a method's results over repeated calls so that a fault plan's whole sequence
// is checked at once.
class FaultsTest : public VirtualDeviceTest
{
protected:
    // The version, build and date only give ApplyFlash something valid to install; the tests here
    // look at what a flash triggers, not at what it installs.
    static TFirmwareImage Image()
    {
        TFirmwareImage image;
        image.Firmware = QStringLiteral("C.2");
        image.Build = 1;
        image.Date = QDate(2025, 1, 1);
        return image;
    }
    void Flash() const
    {
        // Goes through Edit on the state instead of the driver's transfer, so entries marked
        // AfterFlash and SerialAfterFlash take effect at once, stamped with the fake clock's time.
        Edit([](TVirtualState &s) { ApplyFlash(s, Image(), tessaro::test::FakeClock().Now()); });
    }
    // Calls in order and keeps every result; for example a one-shot entry of 147 over four calls
    // gives {147, 0, 0, 0}.
    QList<int> Codes(const std::function<int()> &call, int times) const
    {
        QList<int> codes;
        for (int i = 0; i < times; ++i)
            codes << call();
        return codes;
    }
};

TEST_F(FaultsTest, CodesByCount)
{
    // Count is the entry's number of uses; -1 keeps failing on every call, as the third case
    // expects all four calls to return 147.
    struct Case
    {
        int Count;
        QList<int> Expected;
    } cases[] = {{1, {147, 0, 0, 0}}, {2, {147, 147, 0, 0}}, {-1, {147, 147, 147, 147}}};
    for (const Case &c : cases) {
        // A new device per case keeps an entry left over from one case out of the next.
        const QString id = NewDevice();
        Edit([&](TVirtualState &s) { AddFault(s, QStringLiteral("ResetSettings"), 147, c.Count); }, id);
        const auto drv = Open(id);
        EXPECT_EQ(Codes([&] { return drv->ResetSettings(); }, 4), c.Expected) << "count " << c.Count;
    }
    // A used-up entry leaves the plan.
    EXPECT_TRUE(State(Id).Faults.empty());
}

TEST_F(FaultsTest, FaultSetsResultAndDescription)
{
    // Only the second entry gets its own Description, since back() is the last one added; the
    // first falls back to CodeDescription of its code.
    Edit([](TVirtualState &s) {
        AddFault(s, QStringLiteral("GetECRStatus"), 120, 1);
        AddFault(s, QStringLiteral("ReadLoaderVersion"), 55, 1);
        s.Faults.back().Description = QStringLiteral("Особая ошибка");
    });
    const auto drv = Open();
    EXPECT_EQ(drv->GetECRStatus(), 120);
    EXPECT_EQ(drv->ResultCode, 120);
    EXPECT_EQ(drv->ResultCodeDescription, CodeDescription(120));
    EXPECT_EQ(drv->ReadLoaderVersion(), 55);
    EXPECT_EQ(drv->ResultCodeDescription, QStringLiteral("Особая ошибка"));
    // Both one-shot entries are now used, so the call succeeds and ResultCode is set back to 0
    // rather than kept from the failure.
    EXPECT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ResultCode, 0);
}

TEST_F(FaultsTest, AfterFlashEntriesWaitForTheFlash)
{
    // The fifth argument marks the entry AfterFlash: it stays dormant through the two reads before
    // the flash, fires once after it, and is then used up.
    Edit([](TVirtualState &s) { AddFault(s, QStringLiteral("ReadSerialNumber"), 121, 1, true); });
    const auto drv = Open();
    EXPECT_EQ(drv->ReadSerialNumber(), 0);
    EXPECT_EQ(drv->ReadSerialNumber(), 0);
    Flash();
    EXPECT_EQ(drv->ReadSerialNumber(), 121);
    EXPECT_EQ(drv->ReadSerialNumber(), 0);
}

TEST_F(FaultsTest, RefusedCellOnlyThatCellOnWrite)
{
    Edit([](TVirtualState &s) {
        // No count is given and both writes below fail, so one use does not spend this entry;
        // Table, Row and Field narrow it to cell 1/1/2 of WriteTable alone.
        AddFault(s, QStringLiteral("WriteTable"), 51);
        s.Faults.back().Table = 1;
        s.Faults.back().Row = 1;
        s.Faults.back().Field = 2;
    });
    const auto drv = Open();
    drv->Password = 30;
    drv->TableNumber = 1;
    drv->RowNumber = 1;
    drv->ValueOfFieldInteger = 0;
    drv->FieldNumber = 2;
    EXPECT_EQ(drv->WriteTable(), 51);
    EXPECT_EQ(drv->WriteTable(), 51);
    EXPECT_EQ(drv->ReadTable(), 0); // reading it is fine
    // A different field of the same row lies outside the entry, so this write goes through.
    drv->FieldNumber = 3;
    drv->ValueOfFieldInteger = 1;
    EXPECT_EQ(drv->WriteTable(), 0);
}

TEST_F(FaultsTest, NoAnswerStopsDeviceMethodsOnly)
{
    // The method name "*" matches every device method; GetCountLD and ShowProperties below still
    // return 0, so it does not reach methods the driver answers on its own.
    Edit([](TVirtualState &s) { AddFault(s, QStringLiteral("*"), VirtualCode::NoAnswer); });
    const auto drv = Open();
    EXPECT_EQ(drv->GetECRStatus(), VirtualCode::NoAnswer);
    EXPECT_EQ(drv->ResultCodeDescription, QStringLiteral("Нет связи"));
    drv->TableNumber = 1;
    EXPECT_EQ(drv->GetTableStruct(), VirtualCode::NoAnswer);
    EXPECT_EQ(drv->PrintStringWithWrap(), VirtualCode::NoAnswer);
    EXPECT_EQ(drv->GetCountLD(), 0); // the driver itself still answers
    EXPECT_EQ(drv->ShowProperties(), 0);
}

TEST_F(FaultsTest, DriverMethodsCanFailByName)
{
    // A driver method can be named directly, here with a negative code, and the one-shot entry is
    // gone by the second call.
    Edit([](TVirtualState &s) { AddFault(s, QStringLiteral("GetCountLD"), -3, 1); });
    const auto drv = Open();
    EXPECT_EQ(drv->GetCountLD(), -3);
    EXPECT_EQ(drv->GetCountLD(), 0);
}

TEST_F(FaultsTest, PrintingBusyCodes)
{
    Edit([](TVirtualState &s) {
        // Two one-shot entries for the same method are used in the order they were added: 80
        // first, then 75, and only then does the call print.
        AddFault(s, QStringLiteral("PrintStringWithFont"), 80, 1);
        AddFault(s, QStringLiteral("PrintStringWithFont"), 75, 1);
    });
    const auto drv = Open();
    drv->FontType = 1;
    EXPECT_EQ(Codes([&] { return drv->PrintStringWithFont(); }, 3), (QList<int> {80, 75, 0}));
    EXPECT_EQ(State().Printed.size(), 1u); // the refused attempts printed nothing
}

TEST_F(FaultsTest, SerialChangesAtTheNextFlashOnly)
{
    // The new serial is only queued in the state; a flash applies it and clears the field, so it
    // is used once.
    Edit([](TVirtualState &s) { s.SerialAfterFlash = QStringLiteral("0001110149999999"); });
    const auto drv = Open();
    ASSERT_EQ(drv->ReadSerialNumber(), 0);
    const QString before = drv->SerialNumber;
    EXPECT_NE(before, QStringLiteral("0001110149999999"));
    Flash();
    ASSERT_EQ(drv->ReadSerialNumber(), 0);
    EXPECT_EQ(drv->SerialNumber, QStringLiteral("0001110149999999"));
    EXPECT_TRUE(State().SerialAfterFlash.isEmpty());
}

TEST_F(FaultsTest, TableFaultNarrowedToOneTable)
{
    Edit([](TVirtualState &s) {
        // Table narrows the entry to table 3; the calls for tables 1 and 2 do not match it and so
        // do not spend its single use, which is why table 3 still gets 77.
        AddFault(s, QStringLiteral("GetTableStruct"), 77, 1);
        s.Faults.back().Table = 3;
    });
    const auto drv = Open();
    QList<int> codes;
    for (int n = 1; n <= 4; ++n) {
        drv->TableNumber = n;
        codes << drv->GetTableStruct();
    }
    EXPECT_EQ(codes, (QList<int> {0, 0, 77, 0}));
}

} // namespace
} // namespace tessaro::test
