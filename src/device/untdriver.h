#pragma once

#include "device/mirvalt.h"
#include "util/clock.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace tessaro {

// A money amount with four decimals held exactly, as the driver's amounts are.
struct TCurrency
{
    qint64 TenThousandths = 0;

    static TCurrency FromDouble(double value);
};

// The driver control with checked table access, model capabilities, printing, fiscal-storage
// tags and the raw command exchange on top. The checking operations turn a non-zero result
// code into a silent abort (EAbort).
class TDriver : public TMirvalt
{
public:
    // clock paces the retries of a busy printer.
    TDriver(std::unique_ptr<IMirvaltBackend> backend, IClock &clock);

    // Table access; all numbers are 1-based.
    int ReadTableDef(int ATableNumber, int ARowNumber, int AFieldNumber, int ADefValue);
    int ReadTableInt(int ATableNumber, int ARowNumber, int AFieldNumber);
    // The cell's text in the ANSI code page.
    QByteArray ReadTableStr(int ATableNumber, int ARowNumber, int AFieldNumber);
    void WriteTableInt(quint32 ATable, quint32 ARow, quint32 AField, quint32 AValue);
    // Tables 18 and 19 have model-specific real numbers (model parameters 72 and 73).
    int CorrectTableNumber(int ANumber);

    // Model parameters. ReadIntParam throws EConvertError for a value that is not an integer.
    int ReadIntParam(int ParamID);
    bool ReadBoolParam(int ParamID);

    bool CapJrnSensor() { return ReadBoolParam(1); }
    bool CapJrnOpticalSensor() { return ReadBoolParam(2); }
    bool CapJrnLeverSensor() { return ReadBoolParam(3); }
    bool CapRecSensor() { return ReadBoolParam(4); }
    bool CapRecOpticalSensor() { return ReadBoolParam(5); }
    bool CapRecLeverSensor() { return ReadBoolParam(6); }
    bool CapSlpDocumentHiSensor() { return ReadBoolParam(7); }
    bool CapSlpDocumentLoSensor() { return ReadBoolParam(8); }
    bool CapCoverSensor() { return ReadBoolParam(9); }
    bool CapEKLZOverflowSensor() { return ReadBoolParam(10); }
    bool CapTaxCalc() { return ReadBoolParam(11); }
    int TaxCalcField() { return ReadIntParam(12); }
    bool CapCashDrawerAsPresenter() { return ReadBoolParam(13); }
    bool CapCashDrawerSensor() { return ReadBoolParam(14); }
    bool CapPrsPaperInSensor() { return ReadBoolParam(15); }
    bool CapPrsPaperOutSensor() { return ReadBoolParam(16); }
    bool CapPresenter() { return ReadBoolParam(17); }
    bool CapPresenterCommands() { return ReadBoolParam(18); }
    bool CapBillAcceptor() { return ReadBoolParam(19); }
    bool CapSlip() { return ReadBoolParam(20); }
    bool CapNonfiscalDocument() { return ReadBoolParam(21); }
    bool CapJournal() { return ReadBoolParam(22); }
    bool CapTaxKeyboard() { return ReadBoolParam(23); }
    int Font1Width() { return ReadIntParam(24); }
    int Font2Width() { return ReadIntParam(25); }
    bool SwapLineBytes() { return ReadBoolParam(26); }
    int FirstDrawLine() { return ReadIntParam(27); }
    bool CapCashCore() { return ReadBoolParam(28); }
    int InnDigitCount() { return ReadIntParam(29); }
    int RnmDigitCount() { return ReadIntParam(30); }
    int GetModelID() { return ReadIntParam(32); }
    bool CapEJournal() { return ReadBoolParam(34); }
    bool GetCapEJournal() { return ReadBoolParam(34); }
    bool CapCutterPresent() { return ReadBoolParam(35); }
    int DefaultTaxPassword() { return ReadIntParam(36); }
    int DefaultSysPassword() { return ReadIntParam(37); }
    int LongRnmDigitCount() { return ReadIntParam(38); }
    int LongSerialDigitCount() { return ReadIntParam(39); }
    bool CapTaxPasswordLock() { return ReadBoolParam(40); }
    bool CapInnLeadingZeros() { return ReadBoolParam(41); }
    bool CapRnmLeadingZeros() { return ReadBoolParam(42); }
    bool CapAltProtocol() { return ReadBoolParam(44); }
    bool CapWrapNonFiscalString() { return ReadBoolParam(45); }
    bool CapWrapWithFontNonFiscapString() { return ReadBoolParam(46); }
    bool CapWrapFiscalString() { return ReadBoolParam(47); }
    bool CapWrapWithFontFiscalString() { return ReadBoolParam(48); }
    bool CapChiefCashier() { return ReadBoolParam(49); }
    bool CapLastPrintResult() { return ReadBoolParam(50); }
    bool CapLoadBlockGraphics() { return ReadBoolParam(51); }
    bool CapErrorDescription() { return ReadBoolParam(52); }
    int MaxCmdLength() { return ReadIntParam(53); }
    bool CapPrintFlagsGraphics() { return ReadBoolParam(54); }
    int MaxLineWidth() { return ReadIntParam(55); }
    bool CapSKNO() { return ReadBoolParam(57); }
    bool CapFN() { return ReadBoolParam(71); }
    int FSTableNumber() { return ReadIntParam(72); }

    // Whether the device is one of the second-generation models (ModelType2Ids).
    bool IsModelType2();

    // Fiscal-storage tags.
    void AddTagByte(int ATag, quint8 AValue);
    void AddTagStr(int ATag, const QString &AValue);
    void AddTagUnixTime(int ATag, TDateTime AValue);
    void SendTagStr(int ATag, const QString &AValue);
    void SendTagUnixTime(int ATag, TDateTime AValue);
    void SendTagStrOperation(int ATag, const QString &AValue);
    void SendTagUnixTimeOperation(int ATag, TDateTime AValue);
    void BeginSTLVTag(int ATag);
    void SendSTLVTag(int ATag);
    void SendSTLVTagOperation(int ATag);

    // Printing.
    QString AmountToStr(TCurrency Value) const;
    // Characters per line in font AFont; Password is left as it was.
    int GetPrintStringWidth(int AFont);
    // AFont 0 lets the device wrap; any other font is cut into lines of the font's width here.
    void PrintText(const QString &AStr, int AFont);

    // Raw command exchange; the device's code is returned unchecked.
    int SendCommand(const QByteArray &ABytes);
    int SendCommand(const QByteArray &ABytes, QByteArray &AResponse);

private:
    IClock &FClock;

    void SetTag(int ATag, int ATagType);
    void SetTagStr(int ATag, const QString &AValue);
    void SetTagUnixTime(int ATag, TDateTime AValue);
};

// The model identifiers IsModelType2 recognises.
inline constexpr int ModelType2Ids[20]
    = {16, 19, 20, 21, 23, 24, 25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 40};

// A non-zero result code unwinds silently (EAbort); 0 does nothing.
void Check(int ResultCode);

// Owns the program's driver: made on first use from the factory the entry point chose. A failed
// creation throws with the message prefixed "Ошибка создания объекта драйвера: "; the next Get()
// tries again.
class TDriverHost
{
public:
    // Without a factory no driver can be made; clock goes to the driver.
    TDriverHost(TMirvaltBackendFactory factory, IClock &clock);
    ~TDriverHost();
    TDriverHost(const TDriverHost &) = delete;
    TDriverHost &operator=(const TDriverHost &) = delete;

    TDriver &Get();
    // The log every driver this host makes writes its failed calls to; nullptr: none.
    void SetLog(TLogFile *log);
    // Drops the driver (or installs the given one) so the next Get() starts afresh.
    void Reset(std::unique_ptr<TDriver> replacement = nullptr);

private:
    TMirvaltBackendFactory FFactory;
    IClock &FClock;
    TLogFile *FLog = nullptr;
    std::unique_ptr<TDriver> FInstance;
};

// "01 A0 FF": two upper-case hex digits per byte, one space between bytes.
QByteArray BytesToHexStr(const QByteArray &bytes);
// Reads hex byte tokens ("1 2 A0", "01A0"); stops at the first token that is not hex and returns
// what it had so far.
QByteArray HexStrToBytes(const QByteArray &text);

// Identity of the connected device from table 18, row 1; empty when the read fails.
QString ReadECRSerial(TMirvalt &drv);
// In the ANSI code page, exactly as the register holds them.
QByteArray ReadECRName(TMirvalt &drv);
QByteArray ReadECRInn(TMirvalt &drv);

} // namespace tessaro
