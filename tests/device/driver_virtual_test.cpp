// The wrapper against the virtual register: the same operations as with the scripted backend,
// now through a device state with real tables, model parameters and a fault plan.
#include "device/untdriver.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"

#include "fakeclock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "virtualdevice.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

// Each test gets its own virtual register under a random id, and a TDriver on that register's
// backend with the fake clock, so state and injected failures never carry over between tests.
class VirtualDriverTest : public ::testing::Test
{
protected:
    // Eight characters of a fresh UUID keep device ids distinct between tests and between runs.
    const QString Id = QStringLiteral("wrap-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    std::unique_ptr<TDriver> Drv;

    void SetUp() override
    {
        virt::TNewDeviceOptions options;
        options.Id = Id;
        test::CreateVirtualDevice(options);
        Drv = std::make_unique<TDriver>(test::VirtualDeviceBackend(Id), test::FakeClock());
    }

    // Edits the stored state of the register. The tests expect the driver to see the change on its
    // very next call, for example a new model parameter 32.
    void Change(const std::function<void(virt::TVirtualState &)> &change) { test::EditVirtualDevice(Id, change); }
    // Appends an entry to the register's failure plan: the named method returns code for count
    // calls. Where table, row and field are given, the entry applies only to that cell.
    void Fault(const QString &method, int code, int count = -1, int table = 0, int row = 0, int field = 0)
    {
        Change([&](virt::TVirtualState &s) {
            virt::TFaultEntry entry;
            entry.Method = method;
            entry.Code = code;
            entry.Count = count;
            entry.Table = table;
            entry.Row = row;
            entry.Field = field;
            s.Faults.push_back(entry);
        });
    }
    // Returns a copy of the stored state, so it must be read again after driver calls to see what
    // they changed.
    virt::TVirtualState State() const { return test::VirtualDeviceState(Id); }
};

// The readers are compared with the register's own data. The default name contains a double quote,
// so ReadECRName's swap of quotes for apostrophes and its ANSI conversion are both checked.
TEST_F(VirtualDriverTest, IdentityReadersAndTheirFailure)
{
    const virt::TVirtualState state = State();
    EXPECT_EQ(ReadECRSerial(*Drv), state.Serial());
    EXPECT_FALSE(state.Serial().isEmpty());
    EXPECT_EQ(ReadECRInn(*Drv), ToAnsi(state.Inn()));
    EXPECT_EQ(ReadECROwnerName(*Drv), state.Name());
    EXPECT_EQ(ReadECRName(*Drv), ToAnsi(QString(state.Name()).replace(u'"', u'\'')));
    EXPECT_TRUE(state.Name().contains(u'"')) << "the default name should show the quote rule";

    // Code 3 on table 18 row 1 for three calls: each reader uses up one failure and returns an
    // empty value instead of throwing. The fourth call reads the serial again.
    Fault(QStringLiteral("ReadTable"), 3, 3, 18, 1);
    EXPECT_EQ(ReadECRSerial(*Drv), QString());
    EXPECT_EQ(ReadECRName(*Drv), QByteArray());
    EXPECT_EQ(ReadECRInn(*Drv), QByteArray());
    EXPECT_EQ(ReadECRSerial(*Drv), state.Serial()) << "the fault was for three calls";
}

TEST_F(VirtualDriverTest, TablesThroughTheModelsRealNumbers)
{
    // This model keeps the registration data in table 19: table "18" must be read there.
    Change([](virt::TVirtualState &s) {
        // Parameters 72 and 73 give the real tables behind the logical numbers 18 and 19. Here
        // they are swapped.
        s.Params[72] = 19;
        s.Params[73] = 18;
    });
    const virt::TVirtualState state = State();
    // Only 18 and 19 are remapped; every other number passes through.
    EXPECT_EQ(Drv->CorrectTableNumber(18), 19);
    EXPECT_EQ(Drv->CorrectTableNumber(19), 18);
    EXPECT_EQ(Drv->CorrectTableNumber(17), 17);
    // 19 is corrected to 18, the table that ReadECRSerial reads without correction, so both return
    // the serial.
    EXPECT_EQ(Drv->ReadTableStr(19, 1, 1), ToAnsi(state.Serial()));
    EXPECT_EQ(ReadECRSerial(*Drv), state.Serial()) << "the identity readers do not correct";

    // An integer cell written and read back; a refused write and a missing table.
    int table = 0, field = 0;
    qint64 value = 0;
    // Searches for a writable integer cell: a non-text field whose maximum is above its first
    // value, so that value plus one stays in range. The remapped tables 18 and 19 are skipped, and
    // once a cell is found the !table test stops the inner loops.
    for (const auto &[number, t] : state.Tables) {
        for (size_t f = 0; f < t.Fields.size() && !table; ++f) {
            if (!t.Fields[f].IsText && t.Fields[f].Max > t.Fields[f].Ints.at(0) && number != 18 && number != 19) {
                table = number;
                field = int(f) + 1;
                value = t.Fields[f].Ints.at(0) + 1;
            }
        }
    }
    ASSERT_NE(table, 0);
    // Writes go through with the system administrator password from the register's state.
    Drv->Password = state.SysAdminPassword;
    Drv->WriteTableInt(quint32(table), 1, quint32(field), quint32(value));
    EXPECT_EQ(Drv->ReadTableInt(table, 1, field), value);
    EXPECT_EQ(Drv->ReadTableDef(table, 1, field, -9), value);

    // Code 94 on that cell's writes makes WriteTableInt abort. Table 250 does not exist:
    // ReadTableInt aborts, while ReadTableDef returns its default of -9.
    Fault(QStringLiteral("WriteTable"), 94, -1, table, 1, field);
    EXPECT_THROW(Drv->WriteTableInt(quint32(table), 1, quint32(field), 0), EAbort);
    EXPECT_THROW(Drv->ReadTableInt(250, 1, 1), EAbort);
    EXPECT_EQ(Drv->ReadTableDef(250, 1, 1, -9), -9);

    // ReadTableStr(18) needs parameter 72 to correct the table number, so a single failed
    // parameter read aborts it before any table is read.
    Fault(QStringLiteral("ReadModelParamValue"), 51, 1);
    EXPECT_THROW(Drv->ReadTableStr(18, 1, 1), EAbort);
}

// Parameters 32, 55 and 72 back GetModelID, MaxLineWidth and FSTableNumber. Every parameter the
// state holds is then read with the reader that matches its type.
TEST_F(VirtualDriverTest, ModelParametersAndCapabilities)
{
    const virt::TVirtualState state = State();
    EXPECT_EQ(Drv->GetModelID(), state.Params.at(32).toInt());
    EXPECT_EQ(Drv->MaxLineWidth(), state.Params.at(55).toInt());
    EXPECT_EQ(Drv->FSTableNumber(), state.Params.at(72).toInt());
    for (const auto &[number, value] : state.Params) {
        if (value.typeId() == QMetaType::Bool)
            EXPECT_EQ(Drv->ReadBoolParam(number), value.toBool()) << number;
        else
            EXPECT_EQ(Drv->ReadIntParam(number), value.toInt()) << number;
    }
    EXPECT_THROW(Drv->ReadIntParam(999), EAbort) << "a parameter the model does not have";

    // IsModelType2 reads parameter 32 on each call and checks it against ModelType2Ids, of which
    // entry 7 is one.
    Change([](virt::TVirtualState &s) { s.Params[32] = 1; });
    EXPECT_FALSE(Drv->IsModelType2());
    Change([](virt::TVirtualState &s) { s.Params[32] = ModelType2Ids[7]; });
    EXPECT_TRUE(Drv->IsModelType2());
    // CapFN reads its parameter, so a single failed read makes it abort.
    Fault(QStringLiteral("ReadModelParamValue"), 51, 1);
    EXPECT_THROW(Drv->CapFN(), EAbort);
}

TEST_F(VirtualDriverTest, PrintingInChunksWithABusyPrinter)
{
    const virt::TVirtualState state = State();
    // Fonts is indexed from 0, so index 2 holds font 3. The characters per line are PrintWidth
    // divided by CharWidth.
    const virt::TVirtualFont font = state.Fonts.at(2); // font 3
    const int width = font.PrintWidth / font.CharWidth;
    // GetPrintStringWidth may swap in another password for the metrics call. The check after it
    // shows that 7 is restored.
    Drv->Password = 7;
    EXPECT_EQ(Drv->GetPrintStringWidth(3), width);
    EXPECT_EQ(Drv->Password, 7);

    // Busy code 80 for four calls: PrintText sleeps four times and then prints. A text of twice
    // the width plus 3 characters comes out as two full lines and a line of 3.
    Fault(QStringLiteral("PrintStringWithFont"), 80, 4);
    Drv->PrintText(QString(width * 2 + 3, u'ж'), 3);
    EXPECT_EQ(test::FakeClock().Sleeps, 4);
    std::vector<virt::TPrintedLine> printed = State().Printed;
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0].Text, QString(width, u'ж'));
    EXPECT_EQ(printed[2].Text, QStringLiteral("жжж"));
    EXPECT_EQ(printed[2].Font, 3);

    // Busy code 75 for five calls uses up every attempt, so PrintText aborts and nothing new is
    // printed.
    Fault(QStringLiteral("PrintStringWithFont"), 75, 5);
    EXPECT_THROW(Drv->PrintText(QStringLiteral("не напечатается"), 3), EAbort);
    EXPECT_EQ(State().Printed.size(), 3u);
    // The register has no font 99, so printing with it aborts. The password is unchanged even
    // after the abort.
    EXPECT_THROW(Drv->PrintText(QStringLiteral("нет такого шрифта"), 99), EAbort);
    EXPECT_EQ(Drv->Password, 7);
}

// The register records each tag call. The string tag gets type 7, the byte tag's value is kept as
// text, and the STLV send records only the tag number.
TEST_F(VirtualDriverTest, TagsAndRawCommands)
{
    Drv->AddTagStr(1008, QStringLiteral("buyer@example.com"));
    Drv->AddTagByte(1055, 2);
    Drv->SendSTLVTag(1059);
    const std::vector<virt::TTagRecord> tags = State().Tags;
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].Method, QStringLiteral("FNAddTag"));
    EXPECT_EQ(tags[0].Type, 7);
    EXPECT_EQ(tags[0].Value, QStringLiteral("buyer@example.com"));
    EXPECT_EQ(tags[1].Value, QStringLiteral("2"));
    EXPECT_EQ(tags[2].Number, 1059);
    Fault(QStringLiteral("FNSendTag"), 51, 1);
    EXPECT_THROW(Drv->SendTagStr(1008, QStringLiteral("x")), EAbort);

    // Responses maps a command's hex text to its answer. Commands are recorded as space-separated
    // uppercase hex, as "E0 A1" shows.
    Change([](virt::TVirtualState &s) { s.Responses[QStringLiteral("FC")] = QStringLiteral("FC 00 01 02"); });
    QByteArray answer;
    EXPECT_EQ(Drv->SendCommand(QByteArray::fromHex("FC"), answer), 0);
    EXPECT_EQ(answer, QByteArray::fromHex("FC000102"));
    EXPECT_EQ(Drv->SendCommand(QByteArray::fromHex("E0A1")), 0);
    EXPECT_EQ(State().Commands.last(), QStringLiteral("E0 A1"));

    // SendCommand returns the exchange code instead of throwing, so code 55 comes back as is.
    Fault(QStringLiteral("ExchangeBytes"), 55, 1);
    EXPECT_EQ(Drv->SendCommand(QByteArray::fromHex("10")), 55) << "the code comes back unchecked";
}

} // namespace
} // namespace tessaro
