/*
 * Adds checked operations on top of the property-and-result-code driver: each one fills TMirvalt
 * properties, calls one method and reads the outputs. The checking operations pass the code to
 * Check, so a failure unwinds as EAbort. TDriverHost makes the TDriver lazily from its factory and
 * hands it the current log. Reads of tables 18 and 19 first ask the model for the real table
 * number. Printing with a font cuts text into width-sized chunks and retries a busy printer, and
 * raw commands travel as spaced hex text.
 */
#include "untdriver.h"

#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace tessaro {
namespace {

// Prepended to every creation failure Get() rethrows, whether the inner error was an Exception or
// a std::exception.
const QString CreateErrorPrefix = QStringLiteral("Ошибка создания объекта драйвера: ");

// TagType values of the fiscal-storage tag methods.
constexpr int TagTypeByte = 0;
constexpr int TagTypeDateTime = 6;
constexpr int TagTypeString = 7;

// Five calls in all per chunk, with a 50 ms pause after each busy answer, so a printer that stays
// busy costs 250 ms before Check aborts.
constexpr int PrintAttempts = 5;
constexpr int PrintRetryWaitMs = 50;
// Used when the device reports a character width of 0, which would otherwise divide by zero.
constexpr int DefaultCharsPerLine = 40;

bool IsPrinterBusy(int code)
{
    return code == MirvaltCode::PrinterBusy80 || code == MirvaltCode::PrinterBusy75;
}

// The driver hands model parameters over as variants; booleans arrive as "true"/"false".
QString VariantText(const QVariant &value)
{
    // Booleans become "True"/"False", so ReadIntParam rejects a boolean parameter with
    // EConvertError instead of reading 1 or 0.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Blanks and control characters at either end do not belong to a token.
QByteArray TrimToken(const QByteArray &token)
{
    qsizetype first = 0;
    qsizetype last = token.size();
    // Bytes are compared unsigned, so only 0x00 to 0x20 are stripped and bytes above 0x7F stay in
    // the token.
    while (first < last && quint8(token.at(first)) <= ' ')
        ++first;
    while (last > first && quint8(token.at(last - 1)) <= ' ')
        --last;
    return token.mid(first, last - first);
}

// Lines as a text editor sees them: CR LF, LF or CR end a line, and a break at the very end
// does not start another one.
QStringList SplitLines(const QString &text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // For "a" CR LF "b" LF the result is ["a", "b"]; for "a" LF LF "b" it is ["a", "", "b"],
        // since every break closes the current line, even an empty one.
        if (c == u'\r' || c == u'\n') {
            lines << line;
            line.clear();
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            line += c;
        }
    }
    // Only a non-empty tail is kept, so a trailing break adds nothing and an empty text gives no
    // lines.
    if (!line.isEmpty())
        lines << line;
    return lines;
}

QString ReadIdentityCell(TMirvalt &drv, int field)
{
    // Table 18 is used as given here, without the CorrectTableNumber lookup TDriver applies.
    drv.TableNumber = 18;
    drv.RowNumber = 1;
    drv.FieldNumber = field;
    if (drv.ReadTable() != MirvaltCode::Ok)
        return {};
    return drv.ValueOfFieldString;
}

} // namespace

TCurrency TCurrency::FromDouble(double value)
{
    // Scales to ten-thousandths and rounds halves away from zero: 1.23456 gives 12345.6, stored as
    // 12346.
    return TCurrency {qint64(std::llround(value * 10000.0))};
}

void Check(int ResultCode)
{
    // Any non-zero code, a device error or a busy printer alike, throws the same EAbort without
    // the code.
    if (ResultCode != MirvaltCode::Ok)
        throw EAbort();
}

TDriverHost::TDriverHost(TMirvaltBackendFactory factory, IClock &clock)
    : FFactory(std::move(factory))
    , FClock(clock)
{ }

TDriverHost::~TDriverHost() = default;

TDriver &TDriverHost::Get()
{
    // FInstance is set only after construction succeeds, so a failed attempt leaves it empty and
    // the next Get() tries again.
    if (!FInstance) {
        try {
            if (!FFactory)
                throw Exception(QStringLiteral("No fiscal-register driver is installed"));
            // A null backend from the factory surfaces as TMirvalt's constructor Exception and
            // gets the prefix below.
            FInstance = std::make_unique<TDriver>(FFactory(), FClock);
            // A log set before first use is applied here, so it is not lost.
            FInstance->SetLog(FLog);
        } catch (const Exception &e) {
            throw Exception(CreateErrorPrefix + e.Message());
        } catch (const std::exception &e) {
            throw Exception(CreateErrorPrefix + QString::fromLocal8Bit(e.what()));
        }
    }
    return *FInstance;
}

void TDriverHost::SetLog(TLogFile *log)
{
    FLog = log;
    if (FInstance)
        FInstance->SetLog(log);
}

void TDriverHost::Reset(std::unique_ptr<TDriver> replacement)
{
    // A replacement gets the host's current log, the same as a driver Get() makes.
    FInstance = std::move(replacement);
    if (FInstance)
        FInstance->SetLog(FLog);
}

TDriver::TDriver(std::unique_ptr<IMirvaltBackend> backend, IClock &clock)
    : TMirvalt(std::move(backend))
    , FClock(clock)
{ }

int TDriver::ReadTableDef(int ATableNumber, int ARowNumber, int AFieldNumber, int ADefValue)
{
    // Unlike ReadTableInt, the table number is used as given and a failed read returns ADefValue
    // instead of aborting.
    RowNumber = ARowNumber;
    TableNumber = ATableNumber;
    FieldNumber = AFieldNumber;
    if (ReadTable() != MirvaltCode::Ok)
        return ADefValue;
    return ValueOfFieldInteger;
}

int TDriver::ReadTableInt(int ATableNumber, int ARowNumber, int AFieldNumber)
{
    RowNumber = ARowNumber;
    // Tables 18 and 19 cost an extra model-parameter call, which itself aborts through Check on
    // failure.
    TableNumber = CorrectTableNumber(ATableNumber);
    FieldNumber = AFieldNumber;
    Check(ReadTable());
    return ValueOfFieldInteger;
}

QByteArray TDriver::ReadTableStr(int ATableNumber, int ARowNumber, int AFieldNumber)
{
    RowNumber = ARowNumber;
    TableNumber = CorrectTableNumber(ATableNumber);
    FieldNumber = AFieldNumber;
    Check(ReadTable());
    return ToAnsi(ValueOfFieldString);
}

void TDriver::WriteTableInt(quint32 ATable, quint32 ARow, quint32 AField, quint32 AValue)
{
    // The table number is not passed through CorrectTableNumber here.
    TableNumber = int(ATable);
    RowNumber = int(ARow);
    FieldNumber = int(AField);
    ValueOfFieldInteger = int(AValue);
    Check(WriteTable());
}

int TDriver::CorrectTableNumber(int ANumber)
{
    switch (ANumber) {
    case 18:
        return ReadIntParam(72);
    case 19:
        return ReadIntParam(73);
    default:
        return ANumber;
    }
}

int TDriver::ReadIntParam(int ParamID)
{
    ModelParamNumber = ParamID;
    Check(ReadModelParamValue());
    const QString text = VariantText(ModelParamValue);
    bool ok = false;
    // Surrounding blanks are ignored and only base 10 is read, so " 42 " gives 42 while "0x2A" or
    // "True" throws EConvertError.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

bool TDriver::ReadBoolParam(int ParamID)
{
    ModelParamNumber = ParamID;
    Check(ReadModelParamValue());
    const QVariant &value = ModelParamValue;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        // A text compares as the boolean it spells or the number it holds.
        const QString text = value.toString().trimmed();
        if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        // Text that is neither "true" nor a number, such as "false" or "yes", reads as false;
        // "0.5" reads as true.
        const double number = text.toDouble(&ok);
        return ok && number != 0;
    }
    default: {
        bool ok = false;
        // A value with no numeric conversion, such as an empty variant, reads as false.
        const double number = value.toDouble(&ok);
        return ok && number != 0;
    }
    }
}

bool TDriver::IsModelType2()
{
    // GetModelID may throw EAbort or EConvertError, which passes on rather than giving false.
    const int id = GetModelID();
    return std::ranges::find(ModelType2Ids, id) != std::end(ModelType2Ids);
}

void TDriver::SetTag(int ATag, int ATagType)
{
    TagNumber = ATag;
    TagType = ATagType;
}

void TDriver::SetTagStr(int ATag, const QString &AValue)
{
    SetTag(ATag, TagTypeString);
    TagValueStr = AValue;
}

void TDriver::SetTagUnixTime(int ATag, TDateTime AValue)
{
    SetTag(ATag, TagTypeDateTime);
    TagValueDateTime = AValue;
}

void TDriver::AddTagByte(int ATag, quint8 AValue)
{
    SetTag(ATag, TagTypeByte);
    TagValueInt = AValue;
    Check(FNAddTag());
}

void TDriver::AddTagStr(int ATag, const QString &AValue)
{
    SetTagStr(ATag, AValue);
    Check(FNAddTag());
}

void TDriver::AddTagUnixTime(int ATag, TDateTime AValue)
{
    SetTagUnixTime(ATag, AValue);
    Check(FNAddTag());
}

void TDriver::SendTagStr(int ATag, const QString &AValue)
{
    SetTagStr(ATag, AValue);
    Check(FNSendTag());
}

void TDriver::SendTagUnixTime(int ATag, TDateTime AValue)
{
    SetTagUnixTime(ATag, AValue);
    Check(FNSendTag());
}

void TDriver::SendTagStrOperation(int ATag, const QString &AValue)
{
    SetTagStr(ATag, AValue);
    Check(FNSendTagOperation());
}

void TDriver::SendTagUnixTimeOperation(int ATag, TDateTime AValue)
{
    SetTagUnixTime(ATag, AValue);
    Check(FNSendTagOperation());
}

void TDriver::BeginSTLVTag(int ATag)
{
    // Only the tag number is set; TagType and the value properties stay as the last tag call left
    // them.
    TagNumber = ATag;
    Check(FNBeginSTLVTag());
}

void TDriver::SendSTLVTag(int ATag)
{
    TagNumber = ATag;
    Check(FNSendSTLVTag());
}

void TDriver::SendSTLVTagOperation(int ATag)
{
    TagNumber = ATag;
    Check(FNSendSTLVTagOperation());
}

QString TDriver::AmountToStr(TCurrency Value) const
{
    const qint64 raw = Value.TenThousandths;
    // Without a decimal point the amount is truncated to whole units: -19999 (-1.9999) gives "-1".
    if (!PointPosition)
        return QString::number(raw / 10000); // C++ division truncates toward zero
    // Two decimals, halves rounded away from zero, in exact arithmetic.
    const qint64 magnitude = raw < 0 ? -raw : raw;
    // Example: raw -12345 gives magnitude 12345, cents (12345 + 50) / 100 = 123, and "-1.23" with
    // the locale's decimal point.
    const qint64 cents = (magnitude + 50) / 100;
    // The minus is dropped when the rounded amount is zero, so raw -49 prints "0.00", not "-0.00".
    const QString sign = raw < 0 && cents != 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(cents / 100) + QLocale().decimalPoint()
        + QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
}

int TDriver::GetPrintStringWidth(int AFont)
{
    // The destructor of restore puts Password back on every exit, including when Check throws.
    const int saved = Password;
    struct TRestore
    {
        TDriver &Drv;
        int Value;
        ~TRestore() { Drv.Password = Value; }
    } restore {*this, saved};

    Password = SysAdminPassword;
    FontType = AFont;
    Check(GetFontMetrics());
    if (CharWidth == 0)
        return DefaultCharsPerLine;
    // A 576-dot line with 12-dot characters gives 48 characters per line.
    return PrintWidth / CharWidth;
}

void TDriver::PrintText(const QString &AStr, int AFont)
{
    // Font 0 sends the whole text in one call; no busy retry applies.
    if (AFont == 0) {
        StringForPrinting = AStr;
        Check(PrintStringWithWrap());
        return;
    }
    // A device that reports a line narrower than one character would otherwise never finish.
    const int width = std::max(1, GetPrintStringWidth(AFont));
    // A 100-character line at width 48 goes out as chunks of 48, 48 and 4; the do-while still
    // sends an empty line once, so blank lines print.
    for (QString line : SplitLines(AStr)) {
        do {
            const QString chunk = line.left(width);
            StringForPrinting = chunk;
            int code = MirvaltCode::Ok;
            for (int attempt = 1; attempt <= PrintAttempts; ++attempt) {
                FontType = AFont;
                code = PrintStringWithFont();
                // Only codes 80 and 75 are retried; any other failure leaves the loop at once and
                // aborts through Check.
                if (!IsPrinterBusy(code))
                    break;
                FClock.Sleep(PrintRetryWaitMs);
            }
            Check(code);
            // The chunk is removed only after it printed, so an abort leaves the rest of the text
            // unsent.
            line.remove(0, chunk.size());
        } while (!line.isEmpty());
    }
}

int TDriver::SendCommand(const QByteArray &ABytes)
{
    BinaryConversion = 1;
    // Bytes 01 A0 FF go out as the text "01 A0 FF".
    TransferBytes = QString::fromLatin1(BytesToHexStr(ABytes));
    return ExchangeBytes();
}

int TDriver::SendCommand(const QByteArray &ABytes, QByteArray &AResponse)
{
    const int code = SendCommand(ABytes);
    // The response is parsed from whatever TransferBytes holds after the call, even when the code
    // is non-zero.
    AResponse = HexStrToBytes(ToAnsi(TransferBytes));
    return code;
}

QByteArray BytesToHexStr(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

QByteArray HexStrToBytes(const QByteArray &text)
{
    QByteArray result;
    QByteArray token;
    // The token is "$" + up to two characters in the original; only pure hex digits convert.
    const auto convert = [&result](const QByteArray &t) {
        if (!std::ranges::all_of(t, IsHexDigit))
            return false;
        result.append(char(t.toUInt(nullptr, 16)));
        return true;
    };
    for (const char c : text) {
        // Appending then trimming drops blanks between tokens, so a space alone never starts a
        // token.
        token = TrimToken(token + c);
        if (token.isEmpty())
            continue;
        // A token ends at two characters or at a space: "1 2 A0" gives 01 02 A0, and "01A0" gives
        // 01 A0.
        if (token.size() == 2 || c == ' ') {
            // A non-hex token such as "G1" stops the parse with the bytes read before it.
            if (!convert(token))
                return result;
            token.clear();
        }
    }
    // A single digit left at the end, as in "A0 5", still converts to 05; a failing last token is
    // dropped.
    if (!token.isEmpty())
        convert(token);
    return result;
}

QString ReadECRSerial(TMirvalt &drv)
{
    // Field 1 of the identity row; empty when ReadTable fails.
    return ReadIdentityCell(drv, 1);
}

QByteArray ReadECRName(TMirvalt &drv)
{
    // Exactly as the register holds it: the owner's name goes on records and papers, and every
    // writer of ours escapes its quotes.
    return ToAnsi(ReadIdentityCell(drv, 7));
}

QByteArray ReadECRInn(TMirvalt &drv)
{
    // Field 2 of the same row, in the ANSI code page like the name.
    return ToAnsi(ReadIdentityCell(drv, 2));
}

} // namespace tessaro
