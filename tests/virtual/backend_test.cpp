// The virtual register as the driver sees it: identity, tables, model parameters, printing,
// tags and raw commands.
#include "fakeclock.h"
#include "virtualdevice.h"

#include "device/virtual/virtualcodes.h"
#include "util/codepage.h"

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// Adds nothing; NewDevice, Edit, Open and State used below come from VirtualDeviceTest.
class BackendTest : public VirtualDeviceTest
{
};

TEST_F(BackendTest, IdentityComesFromStatusLoaderAndTable18)
{
    // These options fix the identity the driver must report. NewDevice returns the id that Edit
    // and Open then take.
    virt::TNewDeviceOptions options;
    options.ModelCode = QStringLiteral("0277");
    options.Firmware = QStringLiteral("D.3");
    options.Build = 31000;
    options.FirmwareDate = QDate(2024, 2, 29);
    options.Bootloader = 7;
    const QString id = NewDevice(options);
    // With four loader digits, bootloader 7 reads back as 0007.
    Edit([](TVirtualState &s) { s.Profile.LoaderDigits = 4; }, id);
    const auto drv = Open(id);

    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("D.3"));
    EXPECT_EQ(drv->ECRBuild, 31000);
    EXPECT_EQ(QDateFromDateTime(drv->ECRSoftDate), QDate(2024, 2, 29));
    EXPECT_EQ(drv->ECRMode, 4);
    EXPECT_EQ(drv->ECRModeDescription, QStringLiteral("Закрытая смена"));
    // The model code is expected as characters 6 to 9 of the serial number.
    EXPECT_EQ(drv->SerialNumber.mid(6, 4), QStringLiteral("0277"));
    EXPECT_EQ(drv->ResultCodeDescription, QStringLiteral("Ошибок нет"));
    EXPECT_FALSE(drv->DriverVersion.isEmpty());
    // An edit made after Open shows at the next GetECRStatus, so each status call reads the device
    // state again.
    Edit([](TVirtualState &s) { s.PointPosition = false; }, id);
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_FALSE(drv->PointPosition);

    ASSERT_EQ(drv->ReadLoaderVersion(), 0);
    EXPECT_EQ(drv->LoaderVersion, QStringLiteral("0007")); // zero-padded by this device's profile

    const QString serial = drv->SerialNumber;
    // Cleared first, so the equality proves ReadSerialNumber fills the serial itself and does not
    // leave the value from GetECRStatus.
    drv->SerialNumber.clear();
    ASSERT_EQ(drv->ReadSerialNumber(), 0);
    EXPECT_EQ(drv->SerialNumber, serial);

    // The identity readers' cells: table 18, row 1, fields 1, 2 and 7.
    const QStringList expected {serial, options.Inn, options.Name};
    const QList<int> fields {1, 2, 7};
    // Each identity cell must be text and match the serial, Inn and Name in turn.
    for (int i = 0; i < fields.size(); ++i) {
        drv->TableNumber = 18;
        drv->RowNumber = 1;
        drv->FieldNumber = fields[i];
        ASSERT_EQ(drv->ReadTable(), 0);
        EXPECT_TRUE(drv->FieldType);
        EXPECT_EQ(drv->ValueOfFieldString, expected[i]) << "field " << fields[i];
    }
}

TEST_F(BackendTest, DefaultTableSetIsLargeAndWellFormed)
{
    const auto drv = Open();
    int tables = 0;
    int cells = 0;
    bool cyrillicText = false;
    bool integerWithLimits = false;
    // Tables are walked from 1 until NoSuchTable, so their numbers must run without gaps. Every
    // row of every field is read.
    for (int n = 1;; ++n) {
        drv->TableNumber = n;
        const int code = drv->GetTableStruct();
        if (code == MirvaltCode::NoSuchTable)
            break;
        ASSERT_EQ(code, 0) << "table " << n;
        ++tables;
        EXPECT_FALSE(drv->TableName.isEmpty());
        const int rows = drv->RowNumber;
        const int fields = drv->FieldNumber;
        for (int f = 1; f <= fields; ++f) {
            for (int r = 1; r <= rows; ++r) {
                drv->TableNumber = n;
                drv->FieldNumber = f;
                drv->RowNumber = r;
                ASSERT_EQ(drv->ReadTable(), 0) << n << "/" << r << "/" << f;
                ++cells;
                if (drv->FieldType) {
                    // Length is measured after ToAnsi conversion, in code-page bytes, against
                    // FieldSize.
                    EXPECT_LE(ToAnsi(drv->ValueOfFieldString).size(), drv->FieldSize);
                    cyrillicText |= drv->ValueOfFieldString.contains(QChar(u'А'));
                } else {
                    // Integers and limits are compared as unsigned 32-bit values widened to 64
                    // bits, so a stored 4294967295 is not taken as -1.
                    const qint64 value = quint32(drv->ValueOfFieldInteger);
                    EXPECT_GE(value, qint64(quint32(drv->MINValueOfField)));
                    EXPECT_LE(value, qint64(quint32(drv->MAXValueOfField)));
                    integerWithLimits |= drv->MAXValueOfField > 1;
                }
            }
        }
    }
    // Lower bounds, not exact counts, so adding tables or cells keeps this passing.
    EXPECT_GE(tables, 20);
    EXPECT_GE(cells, 2000);
    EXPECT_TRUE(cyrillicText);
    EXPECT_TRUE(integerWithLimits);
    // The loop's last GetTableStruct left NoSuchTable as ResultCode, with a description.
    EXPECT_EQ(drv->ResultCode, MirvaltCode::NoSuchTable);
    EXPECT_FALSE(drv->ResultCodeDescription.isEmpty());

    // Table 20 holds the two cells a verification skips.
    drv->TableNumber = 20;
    ASSERT_EQ(drv->GetTableStruct(), 0);
    EXPECT_GE(drv->FieldNumber, 10);
}

TEST_F(BackendTest, ReadTableRejectsCellsOutsideTheTable)
{
    const auto drv = Open();
    struct Case
    {
        int Table, Row, Field, Code;
    } cases[] = {{99, 1, 1, MirvaltCode::NoSuchTable},
                 {1, 2, 1, VirtualCode::NoSuchCell},
                 {1, 1, 0, VirtualCode::NoSuchCell},
                 {2, 30, 3, VirtualCode::NoSuchCell},
                 {2, 30, 2, 0}};
    for (const Case &c : cases) {
        drv->TableNumber = c.Table;
        drv->RowNumber = c.Row;
        drv->FieldNumber = c.Field;
        EXPECT_EQ(drv->ReadTable(), c.Code) << c.Table << "/" << c.Row << "/" << c.Field;
        // ResultCode must equal the returned code, for success as well as failure.
        EXPECT_EQ(drv->ResultCode, c.Code);
    }
}

TEST_F(BackendTest, WriteTableChecksPasswordLimitsAndLength)
{
    const auto drv = Open();
    struct Case
    {
        const char *What;
        int Password, Table, Row, Field;
        bool Text;
        int Int;
        QString Str;
        int Code;
    } cases[] = {
        {"wrong password", 1, 1, 1, 8, false, 5, {}, VirtualCode::WrongPassword},
        {"above the limit", 30, 1, 1, 8, false, 11, {}, VirtualCode::BadParameter},
        {"negative into unsigned", 30, 1, 1, 8, false, -1, {}, VirtualCode::BadParameter},
        {"within limits", 30, 1, 1, 8, false, 10, {}, 0},
        {"longest unsigned value", 30, 10, 3, 1, false, -1, {}, 0},
        {"text too long", 30, 7, 1, 1, true, 0, QString(21, QLatin1Char('x')), VirtualCode::BadParameter},
        {"Cyrillic text", 30, 7, 1, 1, true, 0, QStringLiteral("ХЛЕБ И МОЛОКО"), 0},
        {"no such row", 30, 7, 17, 1, true, 0, QStringLiteral("x"), VirtualCode::NoSuchCell},
    };
    for (const Case &c : cases) {
        drv->Password = c.Password;
        drv->TableNumber = c.Table;
        drv->RowNumber = c.Row;
        drv->FieldNumber = c.Field;
        drv->ValueOfFieldInteger = c.Int;
        drv->ValueOfFieldString = c.Str;
        EXPECT_EQ(drv->WriteTable(), c.Code) << c.What;
    }

    // What was accepted is kept in the state file, so another driver instance reads it.
    const auto other = Open();
    other->TableNumber = 1;
    other->RowNumber = 1;
    other->FieldNumber = 8;
    ASSERT_EQ(other->ReadTable(), 0);
    EXPECT_EQ(other->ValueOfFieldInteger, 10);
    EXPECT_EQ(other->ValueOfFieldString, QStringLiteral("10"));
    other->TableNumber = 10;
    other->RowNumber = 3;
    other->FieldNumber = 1;
    ASSERT_EQ(other->ReadTable(), 0);
    EXPECT_EQ(quint32(other->ValueOfFieldInteger), 4294967295u);
    EXPECT_EQ(quint32(other->MAXValueOfField), 4294967295u);
    other->TableNumber = 7;
    other->FieldNumber = 1;
    other->RowNumber = 1;
    ASSERT_EQ(other->ReadTable(), 0);
    EXPECT_EQ(other->ValueOfFieldString, QStringLiteral("ХЛЕБ И МОЛОКО"));
}

TEST_F(BackendTest, TextOutsideTheCodePageIsStoredAsTheDeviceStoresIt)
{
    const auto drv = Open();
    drv->Password = 30;
    drv->TableNumber = 4;
    drv->RowNumber = 1;
    drv->FieldNumber = 1;
    // Characters outside the device code page come back as ?, while the euro sign survives the
    // round trip.
    drv->ValueOfFieldString = QStringLiteral("Цена 5€ ☺");
    ASSERT_EQ(drv->WriteTable(), 0);
    ASSERT_EQ(drv->ReadTable(), 0);
    EXPECT_EQ(drv->ValueOfFieldString, QStringLiteral("Цена 5€ ?"));
}

TEST_F(BackendTest, ModelParametersGiveTheRealTableNumbers)
{
    const auto drv = Open();
    // Returns the value, or "code N" on failure, so a single EXPECT checks both the code and the
    // value.
    const auto param = [&](int number) {
        drv->ModelParamNumber = number;
        const int code = drv->ReadModelParamValue();
        return code == 0 ? drv->ModelParamValue : QVariant(QStringLiteral("code %1").arg(code));
    };
    // Parameters 72 and 73 give 18 and 19 until the device's Params are edited, after which they
    // follow the state.
    EXPECT_EQ(param(72), QVariant(18));
    EXPECT_EQ(param(73), QVariant(19));
    EXPECT_EQ(param(71), QVariant(true)); // a capability is a boolean
    EXPECT_EQ(param(3), QVariant(false));
    // Parameter 32 must be an Int, whatever its value.
    EXPECT_EQ(param(32).typeId(), QMetaType::Int);
    EXPECT_EQ(param(999), QVariant(QStringLiteral("code %1").arg(VirtualCode::BadParameter)));

    Edit([](TVirtualState &s) {
        s.Params[72] = 21;
        s.Params[73] = 22;
    });
    EXPECT_EQ(param(72), QVariant(21));
    EXPECT_EQ(param(73), QVariant(22));
}

TEST_F(BackendTest, FontMetricsAndPrintingAreRecorded)
{
    // The extra font entry {576, 0} is added to the state before the driver is opened.
    Edit([](TVirtualState &s) { s.Fonts.push_back({576, 0}); });
    const auto drv = Open();
    drv->FontType = 2;
    ASSERT_EQ(drv->GetFontMetrics(), 0);
    // For font 2, print width divided by character width is 32 characters per line.
    EXPECT_EQ(drv->PrintWidth / drv->CharWidth, 32);
    drv->FontType = 8;
    ASSERT_EQ(drv->GetFontMetrics(), 0);
    EXPECT_EQ(drv->CharWidth, 0);
    drv->FontType = 9;
    EXPECT_EQ(drv->GetFontMetrics(), VirtualCode::BadParameter);

    drv->StringForPrinting = QStringLiteral("Строка с переносом");
    // Wrapped printing is recorded with font 0. PrintStringWithFont with font 0 is refused and
    // records nothing, so Printed holds two lines.
    ASSERT_EQ(drv->PrintStringWithWrap(), 0);
    drv->FontType = 3;
    drv->StringForPrinting = QStringLiteral("крупно");
    ASSERT_EQ(drv->PrintStringWithFont(), 0);
    drv->FontType = 0;
    EXPECT_EQ(drv->PrintStringWithFont(), VirtualCode::BadParameter);

    const TVirtualState s = State();
    ASSERT_EQ(s.Printed.size(), 2u);
    EXPECT_EQ(s.Printed[0].Font, 0);
    EXPECT_EQ(s.Printed[0].Text, QStringLiteral("Строка с переносом"));
    EXPECT_EQ(s.Printed[1].Font, 3);
    EXPECT_EQ(s.Printed[1].Text, QStringLiteral("крупно"));
}

TEST_F(BackendTest, TagsAreAcceptedAndRecordedByType)
{
    const auto drv = Open();
    // Three tag calls record one entry each and FNBeginSTLVTag records one more. Tag number 0 and
    // tag type 9 are refused and record nothing, so four entries in all.
    drv->TagNumber = 1008;
    drv->TagType = 7;
    drv->TagValueStr = QStringLiteral("buyer@example.ru");
    ASSERT_EQ(drv->FNAddTag(), 0);
    drv->TagNumber = 1212;
    drv->TagType = 0;
    drv->TagValueInt = 5;
    ASSERT_EQ(drv->FNSendTagOperation(), 0);
    drv->TagNumber = 1273;
    drv->TagType = 6;
    drv->TagValueDateTime = DateTimeFromQDateTime(QDateTime(QDate(2026, 12, 13), QTime(10, 30, 0)));
    ASSERT_EQ(drv->FNSendTag(), 0);
    drv->TagNumber = 1223;
    ASSERT_EQ(drv->FNBeginSTLVTag(), 0);
    drv->TagNumber = 0;
    EXPECT_EQ(drv->FNSendSTLVTag(), VirtualCode::BadParameter);
    drv->TagNumber = 5;
    drv->TagType = 9;
    EXPECT_EQ(drv->FNAddTag(), VirtualCode::BadParameter);

    const TVirtualState s = State();
    ASSERT_EQ(s.Tags.size(), 4u);
    EXPECT_EQ(s.Tags[0].Method, QStringLiteral("FNAddTag"));
    EXPECT_EQ(s.Tags[0].Value, QStringLiteral("buyer@example.ru"));
    // Values are stored as text: the integer as "5", the date and time in ISO form without a zone.
    EXPECT_EQ(s.Tags[1].Value, QStringLiteral("5"));
    EXPECT_EQ(s.Tags[2].Value, QStringLiteral("2026-12-13T10:30:00"));
    EXPECT_EQ(s.Tags[3].Method, QStringLiteral("FNBeginSTLVTag"));
    EXPECT_EQ(s.Tags[3].Number, 1223);
}

TEST_F(BackendTest, ExchangeBytesRecordsCommandsAndAnswers)
{
    // Responses maps a command's text to its canned answer; E0 1E 00 has no entry and is answered
    // E0 00.
    Edit([](TVirtualState &s) { s.Responses[QStringLiteral("FC")] = QStringLiteral("FC 00 10 02"); });
    const auto drv = Open();
    drv->BinaryConversion = 1;
    // Lower-case hex is accepted, and Commands records it upper-cased.
    drv->TransferBytes = QStringLiteral("e0 1e 00");
    ASSERT_EQ(drv->ExchangeBytes(), 0);
    EXPECT_EQ(drv->TransferBytes, QStringLiteral("E0 00"));
    drv->TransferBytes = QStringLiteral("FC");
    ASSERT_EQ(drv->ExchangeBytes(), 0);
    EXPECT_EQ(drv->TransferBytes, QStringLiteral("FC 00 10 02"));

    // An empty text, a non-hex digit, or BinaryConversion 0 is refused, and none of them reaches
    // Commands.
    for (const QString &bad : {QString(), QStringLiteral("0G")}) {
        drv->TransferBytes = bad;
        EXPECT_EQ(drv->ExchangeBytes(), VirtualCode::BadParameter) << bad.toStdString();
    }
    drv->BinaryConversion = 0;
    drv->TransferBytes = QStringLiteral("E0");
    EXPECT_EQ(drv->ExchangeBytes(), VirtualCode::BadParameter);

    EXPECT_EQ(State().Commands, (QStringList {QStringLiteral("E0 1E 00"), QStringLiteral("FC")}));
}

TEST_F(BackendTest, DriverOwnMethodsWorkWithoutTheDevice)
{
    // The id names no device. ShowProperties and GetCountLD still succeed (one logical device),
    // while GetECRStatus fails with NoAnswer.
    const auto drv = Open(QStringLiteral("no-such-device"));
    EXPECT_EQ(drv->ShowProperties(), 0);
    EXPECT_EQ(drv->GetCountLD(), 0);
    EXPECT_EQ(drv->LDCount, 1);
    EXPECT_EQ(drv->GetECRStatus(), VirtualCode::NoAnswer);
    EXPECT_EQ(drv->ResultCodeDescription, QStringLiteral("Нет связи"));
}

TEST_F(BackendTest, EveryDriverMethodIsAnsweredAndFaultedByItsName)
{
    // For every method index, a fresh device must not answer NotSupported. A second device with a
    // fault planned under that method's text must return the fault code 77.
    for (int i = 0; i < MirvaltMethodCount; ++i) {
        const auto method = TMirvaltMethod(i);
        SCOPED_TRACE(MirvaltMethodName(method));
        TMirvaltProperties props;
        props.UpdateFirmwareMethod = 1; // the transfer the driver runs itself; 0 is not one it has
        // A new device for each method, so no earlier call affects this one.
        virt::TVirtualBackend plain(NewDevice(), tessaro::test::FakeClock());
        EXPECT_NE(plain.Call(method, props), VirtualCode::NotSupported);
        // A fault plan names the method by its text, and that text reaches it.
        const QString faulted = NewDevice();
        Edit([&](TVirtualState &s) { AddFault(s, MirvaltMethodText(method), 77); }, faulted);
        virt::TVirtualBackend backend(faulted, tessaro::test::FakeClock());
        EXPECT_EQ(backend.Call(method, props), 77);
    }
}

} // namespace
} // namespace tessaro::test
