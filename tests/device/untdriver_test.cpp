/*
 * Tests TDriver, the wrapper around a Mirvalt driver backend, against a scripted backend whose
 * per-method handlers and queued return codes stand in for the register. Each wrapper helper sets
 * properties, calls one backend method, and in most cases turns a non-zero code into EAbort;
 * SendCommand instead returns the code. Table numbers 18 and 19 are corrected through model
 * parameters 72 and 73 by some readers only. Model parameters are read on every call, and printing
 * cuts text to the font's width and retries busy codes with waits counted by a fake clock. Also
 * covered are the hex helpers and TDriverHost, which creates the driver on first use.
 */
#include "device/untdriver.h"

#include "fakeclock.h"
#include "scriptedbackend.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TScriptedBackend;

// The driver owns the backend. Fake is that same object reached through Backend(), declared after
// Drv so that Drv exists when Fake is initialised.
class DriverTest : public ::testing::Test
{
protected:
    TDriver Drv {std::make_unique<TScriptedBackend>(), test::FakeClock()};
    TScriptedBackend &Fake = static_cast<TScriptedBackend &>(Drv.Backend());

    // Model parameters answered from a map; an unknown number is code 1.
    void ModelParams(std::map<int, QVariant> values)
    {
        // The map is captured by value, so the handler still has it after the argument is gone.
        // Each call replaces the handler set by the one before.
        Fake.On(TMirvaltMethod::ReadModelParamValue, [values](TMirvaltProperties &p) {
            const auto it = values.find(p.ModelParamNumber);
            if (it == values.end())
                return 1;
            p.ModelParamValue = it->second;
            return 0;
        });
    }
};

// ---- table access ----

TEST_F(DriverTest, ReadTableDefUsesTheNumberAsGivenAndSubstitutesTheDefault)
{
    // Only cell 18/2/3 answers; any other cell returns 93, which makes ReadTableDef fall back to
    // its default.
    Fake.On(TMirvaltMethod::ReadTable, [](TMirvaltProperties &p) {
        if (p.TableNumber != 18 || p.RowNumber != 2 || p.FieldNumber != 3)
            return 93;
        p.ValueOfFieldInteger = 77;
        return 0;
    });
    EXPECT_EQ(Drv.ReadTableDef(18, 2, 3, -5), 77);
    EXPECT_EQ(Drv.ReadTableDef(18, 2, 4, -5), -5);
    EXPECT_EQ(Fake.CallCount("ReadModelParamValue"), 0) << "ReadTableDef must not correct the number";
}

TEST_F(DriverTest, CorrectTableNumberAsksModelParametersOnlyFor18And19)
{
    // Parameter 73 is given as the string "15", so the correction must convert the value. Only 18
    // and 19 cost a parameter read.
    ModelParams({{72, 14}, {73, QStringLiteral("15")}});
    const struct
    {
        int Given, Expected, ParamCalls;
    } cases[] = {{17, 17, 0}, {1, 1, 0}, {20, 20, 0}, {18, 14, 1}, {19, 15, 1}};
    for (const auto &c : cases) {
        Fake.Calls.clear();
        EXPECT_EQ(Drv.CorrectTableNumber(c.Given), c.Expected) << c.Given;
        EXPECT_EQ(Fake.CallCount("ReadModelParamValue"), c.ParamCalls) << c.Given;
    }
    // An empty map makes the parameter read return 1, so the correction throws.
    ModelParams({});
    EXPECT_THROW(Drv.CorrectTableNumber(18), EAbort);
}

TEST_F(DriverTest, ReadTableIntAndStrCorrectTheTableAndAbortOnFailure)
{
    // Only parameter 72 is set, so 18 becomes 14, the only table the handler accepts, and only in
    // row 1.
    ModelParams({{72, 14}});
    Fake.On(TMirvaltMethod::ReadTable, [](TMirvaltProperties &p) {
        if (p.TableNumber != 14 || p.RowNumber != 1)
            return 93;
        p.ValueOfFieldInteger = 42;
        p.ValueOfFieldString = QStringLiteral("Кассир \"1\"");
        return 0;
    });
    EXPECT_EQ(Drv.ReadTableInt(18, 1, 2), 42);
    // The TableNumber property keeps the corrected number after the call.
    EXPECT_EQ(Drv.TableNumber, 14);
    EXPECT_EQ(Drv.ReadTableStr(18, 1, 2), ToAnsi(QStringLiteral("Кассир \"1\"")));
    // "Кассир "1"" is 10 characters and comes out as 10 bytes.
    EXPECT_EQ(Drv.ReadTableStr(18, 1, 2).size(), 10) << "one byte per character in windows-1251";

    // Row 2 gets 93 and aborts. Table 5 is not corrected, and the handler refuses it.
    EXPECT_THROW(Drv.ReadTableInt(18, 2, 1), EAbort);
    EXPECT_THROW(Drv.ReadTableStr(5, 1, 1), EAbort);
    ModelParams({});
    Fake.Calls.clear();
    EXPECT_THROW(Drv.ReadTableInt(18, 1, 2), EAbort);
    EXPECT_EQ(Fake.CallCount("ReadTable"), 0) << "a failed correction must stop before the read";
}

TEST_F(DriverTest, WriteTableIntSetsTheCellUncorrectedAndChecksTheCode)
{
    int written = 0;
    Fake.On(TMirvaltMethod::WriteTable, [&](TMirvaltProperties &p) {
        written = p.ValueOfFieldInteger;
        return p.TableNumber == 18 && p.RowNumber == 1 && p.FieldNumber == 9 ? 0 : 93;
    });
    // The handler sees -1 for 0xFFFFFFFF, so the unsigned value reaches the int property bit for
    // bit. No table correction is asked for.
    Drv.WriteTableInt(18, 1, 9, 0xFFFFFFFFu);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(Fake.CallCount("ReadModelParamValue"), 0);
    // Field 10 gets 93 and aborts.
    EXPECT_THROW(Drv.WriteTableInt(18, 1, 10, 1), EAbort);
}

// ---- model parameters ----

TEST_F(DriverTest, ReadIntParamConvertsTheVariantThroughText)
{
    // The integers 5 and "12" convert. "abc", true and a null variant throw EConvertError, and the
    // missing parameter 6 (code 1) throws EAbort.
    ModelParams({{1, 5}, {2, QStringLiteral("12")}, {3, QStringLiteral("abc")}, {4, true}, {5, QVariant()}});
    EXPECT_EQ(Drv.ReadIntParam(1), 5);
    // The number asked for is left in ModelParamNumber.
    EXPECT_EQ(Drv.ModelParamNumber, 1);
    EXPECT_EQ(Drv.ReadIntParam(2), 12);
    for (int id : {3, 4, 5})
        EXPECT_THROW(Drv.ReadIntParam(id), EConvertError) << id;
    EXPECT_THROW(Drv.ReadIntParam(6), EAbort);
}

TEST_F(DriverTest, ReadBoolParamIsWhetherTheValueIsTrue)
{
    // true, 1 and "True" read as true; false, 0, "False" and null read as false. A missing
    // parameter aborts.
    ModelParams({{1, true},
                 {2, false},
                 {3, 1},
                 {4, 0},
                 {5, QStringLiteral("True")},
                 {6, QStringLiteral("False")},
                 {7, QVariant()}});
    const std::pair<int, bool> cases[]
        = {{1, true}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}, {7, false}};
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(Drv.ReadBoolParam(id), expected) << id;
    EXPECT_THROW(Drv.ReadBoolParam(8), EAbort);
}

TEST_F(DriverTest, EveryCapabilityAsksItsOwnParameter)
{
    using B = bool (TDriver::*)();
    using I = int (TDriver::*)();
    // Each capability is paired with the parameter number it must read. CapEJournal and
    // GetCapEJournal share 34, and the ints list pairs each integer reader the same way.
    const std::pair<B, int> bools[] = {
        {&TDriver::CapJrnSensor, 1},
        {&TDriver::CapJrnOpticalSensor, 2},
        {&TDriver::CapJrnLeverSensor, 3},
        {&TDriver::CapRecSensor, 4},
        {&TDriver::CapRecOpticalSensor, 5},
        {&TDriver::CapRecLeverSensor, 6},
        {&TDriver::CapSlpDocumentHiSensor, 7},
        {&TDriver::CapSlpDocumentLoSensor, 8},
        {&TDriver::CapCoverSensor, 9},
        {&TDriver::CapEKLZOverflowSensor, 10},
        {&TDriver::CapTaxCalc, 11},
        {&TDriver::CapCashDrawerAsPresenter, 13},
        {&TDriver::CapCashDrawerSensor, 14},
        {&TDriver::CapPrsPaperInSensor, 15},
        {&TDriver::CapPrsPaperOutSensor, 16},
        {&TDriver::CapPresenter, 17},
        {&TDriver::CapPresenterCommands, 18},
        {&TDriver::CapBillAcceptor, 19},
        {&TDriver::CapSlip, 20},
        {&TDriver::CapNonfiscalDocument, 21},
        {&TDriver::CapJournal, 22},
        {&TDriver::CapTaxKeyboard, 23},
        {&TDriver::SwapLineBytes, 26},
        {&TDriver::CapCashCore, 28},
        {&TDriver::CapEJournal, 34},
        {&TDriver::GetCapEJournal, 34},
        {&TDriver::CapCutterPresent, 35},
        {&TDriver::CapTaxPasswordLock, 40},
        {&TDriver::CapInnLeadingZeros, 41},
        {&TDriver::CapRnmLeadingZeros, 42},
        {&TDriver::CapAltProtocol, 44},
        {&TDriver::CapWrapNonFiscalString, 45},
        {&TDriver::CapWrapWithFontNonFiscapString, 46},
        {&TDriver::CapWrapFiscalString, 47},
        {&TDriver::CapWrapWithFontFiscalString, 48},
        {&TDriver::CapChiefCashier, 49},
        {&TDriver::CapLastPrintResult, 50},
        {&TDriver::CapLoadBlockGraphics, 51},
        {&TDriver::CapErrorDescription, 52},
        {&TDriver::CapPrintFlagsGraphics, 54},
        {&TDriver::CapSKNO, 57},
        {&TDriver::CapFN, 71},
    };
    const std::pair<I, int> ints[] = {
        {&TDriver::TaxCalcField, 12},      {&TDriver::Font1Width, 24},           {&TDriver::Font2Width, 25},
        {&TDriver::FirstDrawLine, 27},     {&TDriver::InnDigitCount, 29},        {&TDriver::RnmDigitCount, 30},
        {&TDriver::GetModelID, 32},        {&TDriver::DefaultTaxPassword, 36},   {&TDriver::DefaultSysPassword, 37},
        {&TDriver::LongRnmDigitCount, 38}, {&TDriver::LongSerialDigitCount, 39}, {&TDriver::MaxCmdLength, 53},
        {&TDriver::MaxLineWidth, 55},      {&TDriver::FSTableNumber, 72},
    };
    // Each parameter answers with its own number (as a boolean: only the asked one is true).
    int asked = 0;
    // Each parameter answers with its own number. A bool reader sees a non-zero value and returns
    // true, and asked shows which number was read.
    Fake.On(TMirvaltMethod::ReadModelParamValue, [&](TMirvaltProperties &p) {
        asked = p.ModelParamNumber;
        p.ModelParamValue = p.ModelParamNumber;
        return 0;
    });
    for (const auto &[accessor, number] : bools) {
        EXPECT_TRUE((Drv.*accessor)()) << number;
        EXPECT_EQ(asked, number);
    }
    for (const auto &[accessor, number] : ints)
        EXPECT_EQ((Drv.*accessor)(), number);

    // Two queued failures: one aborts CapFN and the other aborts MaxLineWidth.
    Fake.Queue(TMirvaltMethod::ReadModelParamValue, {1, 1});
    EXPECT_THROW(Drv.CapFN(), EAbort);
    EXPECT_THROW(Drv.MaxLineWidth(), EAbort);
}

TEST_F(DriverTest, IsModelType2MatchesTheTwentyIdentifiers)
{
    // The set removes duplicates, so 20 here means ModelType2Ids holds 20 distinct identifiers.
    std::set<int> ids(std::begin(ModelType2Ids), std::end(ModelType2Ids));
    EXPECT_EQ(ids.size(), 20u);
    int model = 0;
    // Parameter 32 returns model. Every model from 0 to 120 is checked against membership in the
    // set.
    Fake.On(TMirvaltMethod::ReadModelParamValue, [&](TMirvaltProperties &p) {
        if (p.ModelParamNumber != 32)
            return 1;
        p.ModelParamValue = model;
        return 0;
    });
    for (model = 0; model <= 120; ++model)
        EXPECT_EQ(Drv.IsModelType2(), ids.contains(model)) << model;
    // A queued failure on the parameter read makes IsModelType2 abort.
    Fake.Queue(TMirvaltMethod::ReadModelParamValue, {2});
    EXPECT_THROW(Drv.IsModelType2(), EAbort);
}

// ---- tags ----

TEST_F(DriverTest, TagHelpersSetTheTagAndCallTheirMethod)
{
    // Any fixed TDateTime will do; the tests only check that it is passed on unchanged.
    const TDateTime when = 46000.5;
    const struct
    {
        std::function<void(TDriver &)> Run;
        TMirvaltMethod Method;
        int Type; // -1: only TagNumber is set
    } cases[] = {
        {[](TDriver &d) { d.AddTagByte(1001, 200); }, TMirvaltMethod::FNAddTag, 0},
        {[](TDriver &d) { d.AddTagStr(1001, QStringLiteral("Текст")); }, TMirvaltMethod::FNAddTag, 7},
        {[&](TDriver &d) { d.AddTagUnixTime(1001, when); }, TMirvaltMethod::FNAddTag, 6},
        {[](TDriver &d) { d.SendTagStr(1001, QStringLiteral("Текст")); }, TMirvaltMethod::FNSendTag, 7},
        {[&](TDriver &d) { d.SendTagUnixTime(1001, when); }, TMirvaltMethod::FNSendTag, 6},
        {[](TDriver &d) { d.SendTagStrOperation(1001, QStringLiteral("Текст")); }, TMirvaltMethod::FNSendTagOperation,
         7},
        {[&](TDriver &d) { d.SendTagUnixTimeOperation(1001, when); }, TMirvaltMethod::FNSendTagOperation, 6},
        {[](TDriver &d) { d.BeginSTLVTag(1001); }, TMirvaltMethod::FNBeginSTLVTag, -1},
        {[](TDriver &d) { d.SendSTLVTag(1001); }, TMirvaltMethod::FNSendSTLVTag, -1},
        {[](TDriver &d) { d.SendSTLVTagOperation(1001); }, TMirvaltMethod::FNSendSTLVTagOperation, -1},
    };
    for (const auto &c : cases) {
        Fake.Calls.clear();
        // Every field is reset before each run so the checks show what the helper itself set.
        // TagType 99 reveals the STLV helpers, which leave the type alone.
        Drv.TagNumber = 0;
        Drv.TagType = 99;
        Drv.TagValueInt = 0;
        Drv.TagValueStr.clear();
        Drv.TagValueDateTime = 0;
        c.Run(Drv);
        // Each helper makes exactly one backend call, to its own method.
        EXPECT_EQ(Fake.Calls, QStringList {MirvaltMethodText(c.Method)}) << MirvaltMethodName(c.Method);
        EXPECT_EQ(Drv.TagNumber, 1001);
        EXPECT_EQ(Drv.TagType, c.Type == -1 ? 99 : c.Type) << MirvaltMethodName(c.Method);
        if (c.Type == 0) {
            EXPECT_EQ(Drv.TagValueInt, 200);
        } else if (c.Type == 7) {
            EXPECT_EQ(Drv.TagValueStr, QStringLiteral("Текст"));
        } else if (c.Type == 6) {
            EXPECT_EQ(Drv.TagValueDateTime, when);
        }

        // A queued 5 makes the same helper abort.
        Fake.Queue(c.Method, {5});
        EXPECT_THROW(c.Run(Drv), EAbort) << MirvaltMethodName(c.Method);
    }
}

// ---- printing ----

TEST_F(DriverTest, AmountToStr)
{
    // With PointPosition the expected text has two decimals, rounded half away from zero (0.125
    // gives 0.13, -0.125 gives -0.13). Without it the fraction is dropped toward zero (-7.9 gives
    // -7, 0.9999 gives 0).
    const struct
    {
        double Amount;
        bool Point;
        const char *Expected;
    } cases[] = {
        {12.3456, true, "12.35"}, {12.3456, false, "12"},       {-7.9, false, "-7"},
        {-7.9, true, "-7.90"},    {0.125, true, "0.13"},        {-0.125, true, "-0.13"},
        {0.0049, true, "0.00"},   {1e9, true, "1000000000.00"}, {0.9999, false, "0"},
    };
    for (const auto &c : cases) {
        Drv.PointPosition = c.Point;
        EXPECT_EQ(Drv.AmountToStr(TCurrency::FromDouble(c.Amount)), QLatin1String(c.Expected)) << c.Amount;
    }
    // The default locale supplies the decimal separator, so it is saved and restored to keep other
    // tests on the original locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    Drv.PointPosition = true;
    EXPECT_EQ(Drv.AmountToStr(TCurrency::FromDouble(12.3456)), QStringLiteral("12,35"));
    QLocale::setDefault(saved);
}

TEST_F(DriverTest, GetPrintStringWidthUsesTheAdminPasswordAndRestoresIt)
{
    // The metrics call must see SysAdminPassword (30) while Password (1) comes back afterwards. A
    // width of 400 over 12 gives 33 characters.
    Drv.Password = 1;
    Drv.SysAdminPassword = 30;
    int passwordSeen = 0;
    int fontSeen = 0;
    Fake.On(TMirvaltMethod::GetFontMetrics, [&](TMirvaltProperties &p) {
        passwordSeen = p.Password;
        fontSeen = p.FontType;
        p.PrintWidth = 400;
        p.CharWidth = 12;
        return 0;
    });
    EXPECT_EQ(Drv.GetPrintStringWidth(3), 33);
    EXPECT_EQ(passwordSeen, 30);
    EXPECT_EQ(fontSeen, 3);
    EXPECT_EQ(Drv.Password, 1);

    Fake.On(TMirvaltMethod::GetFontMetrics, [](TMirvaltProperties &p) {
        p.PrintWidth = 400;
        p.CharWidth = 0;
        return 0;
    });
    // A CharWidth of 0 does not fail, and the expected width is 40.
    EXPECT_EQ(Drv.GetPrintStringWidth(2), 40);
    EXPECT_EQ(Drv.Password, 1);

    // The password is restored even when the metrics call aborts with code 4.
    Fake.Queue(TMirvaltMethod::GetFontMetrics, {4});
    EXPECT_THROW(Drv.GetPrintStringWidth(2), EAbort);
    EXPECT_EQ(Drv.Password, 1) << "the password must come back on an abort too";
}

// A print width of 200 with a 10-wide character gives 20 characters a line. Each printed line is
// recorded as "font:text".
class PrintTest : public DriverTest
{
protected:
    QStringList Printed;
    void SetUp() override
    {
        Fake.On(TMirvaltMethod::GetFontMetrics, [](TMirvaltProperties &p) {
            p.PrintWidth = 200;
            p.CharWidth = 10; // 20 characters a line
            return 0;
        });
        Fake.On(TMirvaltMethod::PrintStringWithFont, [this](TMirvaltProperties &p) {
            Printed << QStringLiteral("%1:%2").arg(p.FontType).arg(p.StringForPrinting);
            return 0;
        });
    }
};

TEST_F(PrintTest, FontZeroLeavesWrappingToTheDevice)
{
    QString wrapped;
    // Font 0 sends the whole text, CRLF included, to PrintStringWithWrap in one call without
    // asking for metrics. The queued 80 makes it throw even though the handler would succeed next,
    // so this path does not retry.
    Fake.On(TMirvaltMethod::PrintStringWithWrap, [&](TMirvaltProperties &p) {
        wrapped = p.StringForPrinting;
        return 0;
    });
    const QString text = QString(45, u'x') + QStringLiteral("\r\nвторая");
    Drv.PrintText(text, 0);
    EXPECT_EQ(wrapped, text);
    EXPECT_EQ(Fake.CallCount("GetFontMetrics"), 0);
    Fake.Queue(TMirvaltMethod::PrintStringWithWrap, {80});
    EXPECT_THROW(Drv.PrintText(text, 0), EAbort);
}

TEST_F(PrintTest, LinesAreCutToTheFontWidth)
{
    const QString a(20, u'a'), b(20, u'b'), c(5, u'c');
    // 45 characters give lines of 20, 20 and 5. CRLF is one break, the extra LF makes an empty
    // line, and a lone CR breaks "end" from "Ж". The trailing LF adds no empty line.
    Drv.PrintText(a + b + c + QStringLiteral("\r\n\nend\rЖ\n"), 2);
    EXPECT_EQ(Printed,
              (QStringList {"2:" + a, "2:" + b, "2:" + c, QStringLiteral("2:"), QStringLiteral("2:end"),
                            QStringLiteral("2:Ж")}));
    EXPECT_EQ(test::FakeClock().Sleeps, 0);

    Printed.clear();
    Drv.PrintText(QString(), 2);
    EXPECT_EQ(Printed, QStringList()) << "an empty text has no lines";
}

TEST_F(PrintTest, BusyPrinterIsTriedFiveTimesWithWaits)
{
    Fake.Queue(TMirvaltMethod::PrintStringWithFont, {80, 75, 80, 75}); // busy four times, then the handler prints
    Drv.PrintText(QStringLiteral("one"), 1);
    EXPECT_EQ(Printed, QStringList {QStringLiteral("1:one")});
    EXPECT_EQ(Fake.CallCount("PrintStringWithFont"), 5);
    EXPECT_EQ(test::FakeClock().Sleeps, 4);
    // Four waits totalling 200 ms, so each wait is 50 ms.
    EXPECT_EQ(test::FakeClock().SleptMs, 200);

    test::FakeClock().Reset();
    Fake.Calls.clear();
    // Five busy codes use up all five attempts. There are five waits, one after the last attempt
    // too, before the abort.
    Fake.Queue(TMirvaltMethod::PrintStringWithFont, {80, 80, 80, 80, 80});
    EXPECT_THROW(Drv.PrintText(QStringLiteral("two"), 1), EAbort);
    EXPECT_EQ(Fake.CallCount("PrintStringWithFont"), 5);
    EXPECT_EQ(test::FakeClock().Sleeps, 5);

    test::FakeClock().Reset();
    Fake.Calls.clear();
    // Code 3 is not a busy code, so it aborts at once, with one call and no wait.
    Fake.Queue(TMirvaltMethod::PrintStringWithFont, {3});
    EXPECT_THROW(Drv.PrintText(QStringLiteral("three"), 1), EAbort);
    EXPECT_EQ(Fake.CallCount("PrintStringWithFont"), 1) << "only 80 and 75 are retried";
    EXPECT_EQ(test::FakeClock().Sleeps, 0);
}

TEST_F(PrintTest, NarrowFontStillFinishes)
{
    Fake.On(TMirvaltMethod::GetFontMetrics, [](TMirvaltProperties &p) {
        // The width is under one character, yet each line still takes one character, so the text
        // is printed and the loop ends.
        p.PrintWidth = 5;
        p.CharWidth = 12; // narrower than one character
        return 0;
    });
    Drv.PrintText(QStringLiteral("abc"), 1);
    EXPECT_EQ(Printed, (QStringList {"1:a", "1:b", "1:c"}));
}

// ---- raw exchange and hex ----

TEST_F(DriverTest, SendCommandPassesHexAndReturnsTheCodeUnchecked)
{
    QString sent;
    // Bytes go out as spaced uppercase hex with BinaryConversion 1. The answer "00 1A ff" is
    // parsed whatever its case, and code 7 is returned, not thrown.
    Fake.On(TMirvaltMethod::ExchangeBytes, [&](TMirvaltProperties &p) {
        sent = p.TransferBytes;
        EXPECT_EQ(p.BinaryConversion, 1);
        p.TransferBytes = QStringLiteral("00 1A ff");
        return 7;
    });
    EXPECT_EQ(Drv.SendCommand(QByteArray::fromHex("FC00")), 7);
    EXPECT_EQ(sent, QStringLiteral("FC 00"));

    // The stale contents are replaced by the answer.
    QByteArray response("stale");
    EXPECT_EQ(Drv.SendCommand(QByteArray::fromHex("10"), response), 7);
    EXPECT_EQ(sent, QStringLiteral("10"));
    EXPECT_EQ(response, QByteArray::fromHex("001AFF")) << "the answer is read whatever the code";
}

TEST(HexText, BytesToHexStr)
{
    // Each byte becomes two uppercase digits separated by single spaces; empty input gives empty
    // output.
    EXPECT_EQ(BytesToHexStr(QByteArray::fromHex("01A0FF")), QByteArray("01 A0 FF"));
    EXPECT_EQ(BytesToHexStr(QByteArray::fromHex("0a")), QByteArray("0A"));
    EXPECT_EQ(BytesToHexStr({}), QByteArray());
}

TEST(HexText, HexStrToBytes)
{
    // Tokens are separated by spaces and a one-digit token is read as one byte ("A" gives 0a). A
    // longer token is read in pairs, and a trailing odd digit becomes its own byte ("0a0b0" gives
    // 0a 0b 00). Reading stops at the first bad token.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"A", "0a"},
        {"1 2 A0", "0102a0"},
        {"01A0", "01a0"},
        {"01 G2 03", "01"},
        {"  ff  1  ", "ff01"},
        {"0a0b0", "0a0b00"},
        {"1\t2", "12"}, // a tab is trimmed but does not end a token
        {"ZZ 01", ""}, // the first bad token ends the text
        {"01 0G", "01"}, // so does a bad one at the end
        {"abcdef", "abcdef"},
    };
    for (const auto &[text, hex] : cases)
        EXPECT_EQ(HexStrToBytes(QByteArray(text)), QByteArray::fromHex(hex)) << text;
}

// ---- identity readers ----

TEST_F(DriverTest, IdentityReadersReadTable18Row1)
{
    // The identity readers read table 18 row 1 without correction: field 1 is the serial, 2 the
    // INN and 7 the name. The password must be left at 55.
    Drv.Password = 55;
    ModelParams({{72, 14}}); // must not be asked
    Fake.On(TMirvaltMethod::ReadTable, [](TMirvaltProperties &p) {
        if (p.TableNumber != 18 || p.RowNumber != 1)
            return 93;
        switch (p.FieldNumber) {
        case 1:
            p.ValueOfFieldString = QStringLiteral("0012345678901234");
            return 0;
        case 2:
            p.ValueOfFieldString = QStringLiteral("7701234567");
            return 0;
        case 7:
            p.ValueOfFieldString = QStringLiteral("ООО \"Ромашка\"");
            return 0;
        default:
            return 93;
        }
    });
    EXPECT_EQ(ReadECRSerial(Drv), QStringLiteral("0012345678901234"));
    EXPECT_EQ(ReadECRInn(Drv), QByteArray("7701234567"));
    // Records get the name exactly; the reports carry it with apostrophes for quotes.
    EXPECT_EQ(ReadECROwnerName(Drv), QStringLiteral("ООО \"Ромашка\""));
    EXPECT_EQ(ReadECRName(Drv), ToAnsi(QStringLiteral("ООО 'Ромашка'")));
    EXPECT_EQ(Drv.Password, 55);
    EXPECT_EQ(Fake.CallCount("ReadModelParamValue"), 0);

    // With the handler removed, the queued codes 1, 2 and 3 answer one reader each. The stale
    // ValueOfFieldString must not reach any result: each failure gives an empty value.
    Fake.Handlers.erase(TMirvaltMethod::ReadTable);
    Fake.Queue(TMirvaltMethod::ReadTable, {1, 2, 3});
    Drv.ValueOfFieldString = QStringLiteral("left over");
    EXPECT_EQ(ReadECRSerial(Drv), QString());
    EXPECT_EQ(ReadECRName(Drv), QByteArray());
    EXPECT_EQ(ReadECRInn(Drv), QByteArray());
}

// ---- the process-wide instance ----

int FactoryCalls = 0;
// Both factories count their calls. The failing one throws a message that the host is expected to
// wrap with its own prefix.
std::unique_ptr<IMirvaltBackend> FailingFactory()
{
    ++FactoryCalls;
    throw Exception(QStringLiteral("класс не зарегистрирован"));
}
std::unique_ptr<IMirvaltBackend> WorkingFactory()
{
    ++FactoryCalls;
    return std::make_unique<TScriptedBackend>();
}

TEST(DriverInstance, CreatedOnFirstUseAndRetriedAfterAFailure)
{
    FactoryCalls = 0;
    bool working = false;
    // The host creates the driver on the first Get. A failed creation is not kept, so a later Get
    // tries again. A null factory fails with the same prefix.
    TDriverHost host([&working] { return working ? WorkingFactory() : FailingFactory(); }, test::FakeClock());
    try {
        host.Get();
        FAIL() << "creation should fail";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ошибка создания объекта драйвера: класс не зарегистрирован"));
    }
    TDriverHost none(nullptr, test::FakeClock());
    try {
        none.Get();
        FAIL() << "creation without a driver should fail";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Ошибка создания объекта драйвера: "))) << e.what();
    }

    working = true;
    TDriver &first = host.Get();
    TDriver &second = host.Get();
    EXPECT_EQ(&first, &second);
    // One failed and one successful creation make 2 calls; the second Get reuses the driver.
    EXPECT_EQ(FactoryCalls, 2);

    // Reset drops the driver, so the next Get calls the factory again, for a third call.
    host.Reset();
    host.Get();
    EXPECT_EQ(FactoryCalls, 3) << "a reset host makes its driver afresh";
}

} // namespace
} // namespace tessaro
