/*
 * Carries out driver methods on a virtual register's in-memory state. Methods() maps each
 * TMirvaltMethod to a handler and a flag saying whether that handler may change state.
 * RunDeviceMethod looks the handler up and first lets a planned fault answer instead. While the
 * device is in DFU mode it answers NoAnswer; otherwise it runs the handler and reports which part
 * of the state changed, putting the code into the properties through SetResult. UpdateFirmware
 * only sets up a transfer: PollFirmwareTransfer must then be called repeatedly to advance it, and
 * on the last poll ApplyFlash installs the image. The journals of commands, printed lines and tags
 * are each capped at JournalLimit entries.
 */
#include "virtualregister.h"

#include "defaultdevice.h"
#include "faultplan.h"
#include "virtualcodes.h"

#include "util/codepage.h"

#include <QFileInfo>
#include <array>
#include <utility>

namespace tessaro::virt {
namespace {

using THandler = int (*)(TVirtualState &, TMirvaltProperties &, bool &changed);

// MayChange is false only for handlers that never set changed. A method without a handler has a
// null Handler.
struct TMethod
{
    THandler Handler;
    bool MayChange;
};

// Appends the item, then drops the oldest entries so that at most JournalLimit remain. For
// example, with a limit of 100, the 101st entry pushes out the first.
template<typename T> void Journal(std::vector<T> &list, T item)
{
    list.push_back(std::move(item));
    if (list.size() > size_t(JournalLimit))
        list.erase(list.begin(), list.begin() + qsizetype(list.size() - JournalLimit));
}

// A cell addressed by the properties, or the code that says why there is none.
struct TCellRef
{
    TVirtualTable *Table = nullptr;
    TVirtualField *Field = nullptr;
    int Row = 0;
    int Code = MirvaltCode::Ok;
};

// Rows and fields are numbered from 1. On success, Field points into the table's own field vector
// and Row stays 1-based, so callers index Texts or Ints with Row - 1. The pointers hold only while
// that vector is not resized.
TCellRef FindCell(TVirtualState &s, const TMirvaltProperties &p)
{
    TCellRef ref;
    ref.Table = s.Table(p.TableNumber);
    if (!ref.Table) {
        ref.Code = MirvaltCode::NoSuchTable;
        return ref;
    }
    // The table is checked before the row and field. Row 0 of an unknown table 99 therefore
    // reports NoSuchTable rather than NoSuchCell.
    if (p.RowNumber < 1 || p.RowNumber > ref.Table->Rows || p.FieldNumber < 1
        || p.FieldNumber > int(ref.Table->Fields.size())) {
        ref.Code = VirtualCode::NoSuchCell;
        return ref;
    }
    ref.Field = &ref.Table->Fields[size_t(p.FieldNumber - 1)];
    ref.Row = p.RowNumber;
    return ref;
}

// The device's limits and values are unsigned 32-bit numbers unless the field allows negatives.
int ToProperty(qint64 value)
{
    // The value is cast through quint32, so a limit of 4294967295 comes out as the int -1 with the
    // same bits.
    return int(quint32(value));
}
qint64 FromProperty(const TVirtualField &f, int value)
{
    // This reverses ToProperty. For a field whose Min is not negative, the int -1 reads as
    // 4294967295; otherwise the sign is kept.
    return f.Min >= 0 ? qint64(quint32(value)) : qint64(value);
}

int GetECRStatus(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    // Only reads the state. SerialNumber is filled here even when the register is not initialised,
    // unlike in ReadSerialNumber.
    p.ECRSoftVersion = s.Firmware;
    p.ECRBuild = s.Build;
    p.ECRSoftDate = DateFromQDate(s.FirmwareDate);
    p.ECRMode = s.Mode;
    p.ECRModeDescription = ModeDescription(s.Mode);
    p.SerialNumber = s.Serial();
    p.PointPosition = s.PointPosition;
    return MirvaltCode::Ok;
}

int ReadLoaderVersion(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    // The bootloader number is zero-padded to the profile's digit count. For example, bootloader
    // 12 with LoaderDigits 4 gives "0012".
    p.LoaderVersion = QStringLiteral("%1").arg(s.Bootloader, s.Profile.LoaderDigits, 10, QLatin1Char('0'));
    return MirvaltCode::Ok;
}

int ReadSerialNumber(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    if (!s.Initialised) {
        p.SerialNumber.clear();
        // A profile may name its own not-initialised code. A value of 0 there means
        // NotInitialised116 is used.
        return s.Profile.NotInitialisedCode ? s.Profile.NotInitialisedCode : MirvaltCode::NotInitialised116;
    }
    p.SerialNumber = s.Serial();
    return MirvaltCode::Ok;
}

int GetTableStruct(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    const TVirtualTable *t = s.Table(p.TableNumber);
    if (!t)
        return MirvaltCode::NoSuchTable;
    p.TableName = t->Name;
    p.RowNumber = t->Rows;
    p.FieldNumber = int(t->Fields.size());
    return MirvaltCode::Ok;
}

int ReadTable(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    const TCellRef cell = FindCell(s, p);
    if (cell.Code)
        return cell.Code;
    const TVirtualField &f = *cell.Field;
    p.FieldName = f.Name;
    p.FieldSize = f.Size;
    // FieldType is filled from IsText.
    p.FieldType = f.IsText;
    p.MINValueOfField = ToProperty(f.Min);
    p.MAXValueOfField = ToProperty(f.Max);
    if (f.IsText) {
        p.ValueOfFieldString = f.Texts.at(cell.Row - 1);
        p.ValueOfFieldInteger = 0;
    } else {
        const qint64 value = f.Ints[size_t(cell.Row - 1)];
        p.ValueOfFieldInteger = ToProperty(value);
        // The text form keeps the full 64-bit value, while the integer property holds its 32-bit
        // cast.
        p.ValueOfFieldString = QString::number(value);
    }
    return MirvaltCode::Ok;
}

int WriteTable(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    // When the profile asks for it, the password is checked before the cell. A wrong password
    // therefore wins over a bad address.
    if (s.Profile.CheckWritePassword && p.Password != s.SysAdminPassword)
        return VirtualCode::WrongPassword;
    const TCellRef cell = FindCell(s, p);
    if (cell.Code)
        return cell.Code;
    TVirtualField &f = *cell.Field;
    if (f.IsText) {
        // The device keeps single-byte text: characters outside the code page come back as '?'.
        const QByteArray bytes = ToAnsi(p.ValueOfFieldString);
        // The length is checked in bytes after conversion, against the field's Size.
        if (bytes.size() > f.Size)
            return VirtualCode::BadParameter;
        // The converted-back text is what gets stored and compared. A later ReadTable then returns
        // the '?' substitutes, and writing the same text twice reports no change.
        const QString stored = FromAnsi(bytes);
        QString &current = f.Texts[cell.Row - 1];
        changed = current != stored;
        current = stored;
    } else {
        // The raw int is widened the field's way before the range check. An unsigned field's -1 is
        // therefore checked as 4294967295 against Max.
        const qint64 value = FromProperty(f, p.ValueOfFieldInteger);
        if (value < f.Min || value > f.Max)
            return VirtualCode::BadParameter;
        qint64 &current = f.Ints[size_t(cell.Row - 1)];
        changed = current != value;
        current = value;
    }
    return MirvaltCode::Ok;
}

int ReadModelParamValue(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    const auto it = s.Params.find(p.ModelParamNumber);
    if (it == s.Params.end())
        return VirtualCode::BadParameter;
    p.ModelParamValue = it->second;
    return MirvaltCode::Ok;
}

int SetDFUMode(TVirtualState &s, TMirvaltProperties &, bool &changed)
{
    // The loader only starts from a closed shift.
    if (s.Mode != 4)
        return VirtualCode::WrongMode;
    // From here on, RunDeviceMethod answers every device method with NoAnswer, apart from planned
    // faults, until ApplyFlash clears Dfu.
    s.Dfu = true;
    changed = true;
    return MirvaltCode::Ok;
}

int UpdateFirmware(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    // Only update method 1 is handled.
    if (p.UpdateFirmwareMethod != 1)
        return VirtualCode::NotSupported;
    // The update is refused while a transfer is already running (status 1) or outside a closed
    // shift (mode 4).
    if (s.XModem.Status == 1 || s.Mode != 4)
        return VirtualCode::WrongMode;
    if (!QFileInfo(p.FileName).isFile())
        return VirtualCode::FileNotFound;
    // The image must read and suit this model. Nothing is flashed here: the transfer is set up,
    // and the header text is kept so that PollFirmwareTransfer can parse it back.
    const auto image = ReadImageFile(p.FileName);
    if (!image || !ImageRefusal(s, *image).isEmpty())
        return VirtualCode::BadImage;
    s.XModem.Status = 1;
    s.XModem.Poll = 0;
    // There is at least one poll, so a profile count of 0 still finishes on the first poll.
    s.XModem.Polls = std::max(1, s.Profile.XModemPolls);
    s.XModem.Message = QStringLiteral("Загрузка прошивки: 0%");
    s.XModem.ImageHeader = ImageHeaderText(*image);
    changed = true;
    return MirvaltCode::Ok;
}

int ResetSettings(TVirtualState &s, TMirvaltProperties &, bool &changed)
{
    // The register is also left initialised, and any date waiting for ConfirmDate is dropped.
    ResetToFactoryTables(s);
    s.Initialised = true;
    s.PendingDate.reset();
    changed = true;
    return MirvaltCode::Ok;
}

int SetDate(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    const QDate date = QDateFromDateTime(p.Date);
    // A zero or negative Date is refused even if it converts to a valid day.
    if (p.Date <= 0 || !date.isValid())
        return VirtualCode::BadParameter;
    // The date is taken only once it is confirmed; until then the device waits in mode 6.
    if (s.Mode != 6)
        s.ModeBeforeDate = s.Mode;
    // A second SetDate while waiting replaces the pending date but keeps the mode saved by the
    // first call. Starting from mode 4, two SetDate calls and one ConfirmDate still end in mode 4.
    s.PendingDate = date;
    s.Mode = 6;
    changed = true;
    return MirvaltCode::Ok;
}

int ConfirmDate(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    if (!s.PendingDate)
        return VirtualCode::WrongMode;
    // The confirmation must carry the same day as the pending date. A different day returns
    // BadParameter and leaves the device waiting in mode 6.
    if (QDateFromDateTime(p.Date) != *s.PendingDate)
        return VirtualCode::BadParameter;
    s.DeviceDate = *s.PendingDate;
    s.PendingDate.reset();
    s.Mode = s.ModeBeforeDate;
    changed = true;
    return MirvaltCode::Ok;
}

int SetTime(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    const QTime time = QDateTimeFromDateTime(p.Time).time();
    if (!time.isValid())
        return VirtualCode::BadParameter;
    // Milliseconds are dropped.
    s.DeviceTime = QTime(time.hour(), time.minute(), time.second());
    changed = true;
    return MirvaltCode::Ok;
}

// "01 a0 FF" or "01A0FF" -> bytes; false on anything that is not pairs of hex digits.
bool ParseHex(const QString &text, QByteArray &bytes)
{
    // The text is split into tokens on spaces, and an odd-length token gets a leading zero. So "1
    // a0" gives 01 A0, and "123" gives 01 23.
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString t = token.size() % 2 ? QLatin1Char('0') + token : token;
        for (qsizetype i = 0; i < t.size(); i += 2) {
            bool ok = false;
            const uint value = t.mid(i, 2).toUInt(&ok, 16);
            if (!ok)
                return false;
            bytes.append(char(value));
        }
    }
    return true;
}

QString HexText(const QByteArray &bytes)
{
    // Produces upper-case pairs joined by spaces, such as "01 A0 FF". Both the command journal and
    // the response lookup use this form.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

int ExchangeBytes(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    QByteArray command;
    // Only BinaryConversion 1 (hex text) is accepted, and an empty command is refused.
    if (p.BinaryConversion != 1 || !ParseHex(p.TransferBytes, command) || command.isEmpty())
        return VirtualCode::BadParameter;
    const QString hex = HexText(command);
    // Every exchange is journaled, so even a command with no canned answer counts as a change of
    // state.
    s.Commands << hex;
    if (s.Commands.size() > JournalLimit)
        s.Commands.remove(0, s.Commands.size() - JournalLimit);
    changed = true;
    // A canned answer for the whole command or its command byte, else "<command byte> 00" (no error).
    auto it = s.Responses.find(hex);
    if (it == s.Responses.end())
        it = s.Responses.find(HexText(command.left(1)));
    // With no entry for "01 A0" or for "01", command 01 A0 gets the answer "01 00".
    p.TransferBytes = it != s.Responses.end() ? it->second : HexText(command.left(1) + QByteArray(1, '\0'));
    return MirvaltCode::Ok;
}

int GetFontMetrics(TVirtualState &s, TMirvaltProperties &p, bool &)
{
    // FontType is a 1-based index into Fonts.
    if (p.FontType < 1 || p.FontType > int(s.Fonts.size()))
        return VirtualCode::BadParameter;
    const TVirtualFont &font = s.Fonts[size_t(p.FontType - 1)];
    p.PrintWidth = font.PrintWidth;
    p.CharWidth = font.CharWidth;
    return MirvaltCode::Ok;
}

int PrintStringWithWrap(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    // The line is recorded with font 0, a number PrintStringWithFont never records because it
    // requires 1 or more.
    Journal(s.Printed, TPrintedLine {0, p.StringForPrinting});
    changed = true;
    return MirvaltCode::Ok;
}

int PrintStringWithFont(TVirtualState &s, TMirvaltProperties &p, bool &changed)
{
    if (p.FontType < 1 || p.FontType > int(s.Fonts.size()))
        return VirtualCode::BadParameter;
    Journal(s.Printed, TPrintedLine {p.FontType, p.StringForPrinting});
    changed = true;
    return MirvaltCode::Ok;
}

int RecordTag(TVirtualState &s, TMirvaltProperties &p, bool &changed, TMirvaltMethod method, bool withValue)
{
    // Tags with a value need a type from 0 to 7. STLV tags carry no value and are recorded with
    // type 0 and an empty value.
    if (p.TagNumber <= 0 || (withValue && (p.TagType < 0 || p.TagType > 7)))
        return VirtualCode::BadParameter;
    TTagRecord tag {MirvaltMethodText(method), p.TagNumber, withValue ? p.TagType : 0, QString()};
    if (withValue) {
        // Type 7 keeps the string, type 6 keeps the date-time in ISO form, and every other type
        // keeps the integer as decimal text.
        if (p.TagType == 7)
            tag.Value = p.TagValueStr;
        else if (p.TagType == 6)
            tag.Value = QDateTimeFromDateTime(p.TagValueDateTime).toString(Qt::ISODate);
        else
            tag.Value = QString::number(p.TagValueInt);
    }
    Journal(s.Tags, std::move(tag));
    changed = true;
    return MirvaltCode::Ok;
}

int FNAddTag(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNAddTag, true);
}
int FNSendTag(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNSendTag, true);
}
int FNSendTagOperation(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNSendTagOperation, true);
}
int FNBeginSTLVTag(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNBeginSTLVTag, false);
}
int FNSendSTLVTag(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNSendSTLVTag, false);
}
int FNSendSTLVTagOperation(TVirtualState &s, TMirvaltProperties &p, bool &c)
{
    return RecordTag(s, p, c, TMirvaltMethod::FNSendSTLVTagOperation, false);
}

// The device's handler of each method; none (nullptr) for the driver's own methods, such as the
// logical-device list.
const std::array<TMethod, MirvaltMethodCount> &Methods()
{
    // The table is built once, on first use. Methods not listed stay value-initialised, with a
    // null Handler and MayChange false.
    static const std::array<TMethod, MirvaltMethodCount> methods = [] {
        const std::pair<TMirvaltMethod, TMethod> handlers[] = {
            {TMirvaltMethod::GetECRStatus, {GetECRStatus, false}},
            {TMirvaltMethod::ReadLoaderVersion, {ReadLoaderVersion, false}},
            {TMirvaltMethod::ReadSerialNumber, {ReadSerialNumber, false}},
            {TMirvaltMethod::GetTableStruct, {GetTableStruct, false}},
            {TMirvaltMethod::ReadTable, {ReadTable, false}},
            {TMirvaltMethod::WriteTable, {WriteTable, true}},
            {TMirvaltMethod::ReadModelParamValue, {ReadModelParamValue, false}},
            {TMirvaltMethod::SetDFUMode, {SetDFUMode, true}},
            {TMirvaltMethod::UpdateFirmware, {UpdateFirmware, true}},
            {TMirvaltMethod::ResetSettings, {ResetSettings, true}},
            {TMirvaltMethod::SetDate, {SetDate, true}},
            {TMirvaltMethod::ConfirmDate, {ConfirmDate, true}},
            {TMirvaltMethod::SetTime, {SetTime, true}},
            {TMirvaltMethod::ExchangeBytes, {ExchangeBytes, true}},
            {TMirvaltMethod::GetFontMetrics, {GetFontMetrics, false}},
            {TMirvaltMethod::PrintStringWithWrap, {PrintStringWithWrap, true}},
            {TMirvaltMethod::PrintStringWithFont, {PrintStringWithFont, true}},
            {TMirvaltMethod::FNAddTag, {FNAddTag, true}},
            {TMirvaltMethod::FNSendTag, {FNSendTag, true}},
            {TMirvaltMethod::FNSendTagOperation, {FNSendTagOperation, true}},
            {TMirvaltMethod::FNBeginSTLVTag, {FNBeginSTLVTag, true}},
            {TMirvaltMethod::FNSendSTLVTag, {FNSendSTLVTag, true}},
            {TMirvaltMethod::FNSendSTLVTagOperation, {FNSendSTLVTagOperation, true}},
        };
        std::array<TMethod, MirvaltMethodCount> table {};
        for (const auto &[method, handler] : handlers)
            table[size_t(method)] = handler;
        return table;
    }();
    return methods;
}

const TMethod &MethodOf(TMirvaltMethod method)
{
    return Methods()[size_t(method)];
}

} // namespace

bool IsDeviceMethod(TMirvaltMethod method)
{
    return MethodOf(method).Handler != nullptr;
}
bool MayChangeState(TMirvaltMethod method)
{
    // A method without a handler counts as one that may change state.
    return !IsDeviceMethod(method) || MethodOf(method).MayChange;
}

int SetResult(TMirvaltProperties &props, int code, const QString &description)
{
    props.ResultCode = code;
    // An empty description falls back to the code's standard text from CodeDescription.
    props.ResultCodeDescription = description.isEmpty() ? CodeDescription(code) : description;
    return code;
}

TFaultCall FaultCallFor(TMirvaltMethod method, const TMirvaltProperties &props)
{
    // Only table methods carry their address into the fault match. ReadTable and WriteTable give
    // table, row and field; GetTableStruct gives just the table; all other methods give zeros.
    const bool cell = method == TMirvaltMethod::ReadTable || method == TMirvaltMethod::WriteTable;
    const bool table = cell || method == TMirvaltMethod::GetTableStruct;
    return {MirvaltMethodText(method), IsDeviceMethod(method), table ? props.TableNumber : 0,
            cell ? props.RowNumber : 0, cell ? props.FieldNumber : 0};
}

int RunDeviceMethod(TVirtualState &state, TMirvaltMethod method, TMirvaltProperties &props, bool &changed,
                    TStateChange *what)
{
    changed = false;
    if (what)
        *what = TStateChange::Nothing();
    const TMethod &handler = MethodOf(method);
    if (!handler.Handler)
        return SetResult(props, VirtualCode::NotSupported);
    const TFaultCall call = FaultCallFor(method, props);
    // A matching fault takes the place of the method: the handler does not run, and the fault's
    // code and text are returned.
    if (FindFault(state, call) >= 0) {
        const TFaultEntry fault = *TakeFault(state, call);
        changed = fault.Count > 0; // an entry with a count was used up once
        if (what && changed)
            *what = TStateChange::Everything();
        return SetResult(props, fault.Code, fault.Description);
    }
    // A device in its USB loader does not answer on its usual line.
    if (state.Dfu)
        return SetResult(props, VirtualCode::NoAnswer);
    // The handler sets changed itself. Handlers whose MayChange is false leave it at the false set
    // above.
    const int code = handler.Handler(state, props, changed);
    if (what && changed) {
        // WriteTable changes the addressed cell and nothing else, so the store can write down
        // just that cell; keep it so.
        *what = method == TMirvaltMethod::WriteTable
            ? TStateChange::OneCell(props.TableNumber, props.RowNumber, props.FieldNumber)
            : TStateChange::Everything();
    }
    return SetResult(props, code);
}

int PollFirmwareTransfer(TVirtualState &state, bool &changed, const QDateTime &now)
{
    changed = false;
    TXModemState &x = state.XModem;
    // Any status other than 1 is returned as it is, and the state is left unchanged.
    if (x.Status != 1)
        return x.Status;
    changed = true;
    // A planned fault on the status step fails the transfer at once with status 2. Its message
    // uses the fault's own text, or the code's description when that is empty.
    if (const auto fault = TakeFault(state, {FaultStep::UpdateFirmwareStatus, false}); fault) {
        x.Status = 2;
        x.Message = QStringLiteral("Ошибка загрузки прошивки: ")
            + (fault->Description.isEmpty() ? CodeDescription(fault->Code) : fault->Description);
        return x.Status;
    }
    ++x.Poll;
    // Progress is Poll * 100 / Polls with integer division. With 4 polls, the first three show
    // 25%, 50% and 75%, and the fourth applies the image.
    if (x.Poll < x.Polls) {
        x.Message = QStringLiteral("Загрузка прошивки: %1%").arg(x.Poll * 100 / x.Polls);
        return x.Status;
    }
    // The header saved by UpdateFirmware is parsed again. If parsing fails, the transfer ends with
    // status 2 and nothing is flashed.
    const auto image = ParseImageHeader(x.ImageHeader.toLatin1());
    if (!image) {
        x.Status = 2;
        x.Message = QStringLiteral("Ошибка загрузки прошивки: образ поврежден");
        return x.Status;
    }
    ApplyFlash(state, *image, now);
    x.Status = 0;
    x.Message = QStringLiteral("Прошивка загружена: %1").arg(image->Describe());
    return x.Status;
}

QString ImageRefusal(const TVirtualState &state, const TFirmwareImage &image)
{
    // An image that names no model suits any device.
    if (!image.Model.isEmpty() && image.Model != state.ModelCode())
        return QStringLiteral("the image is for model %1, the device is model %2").arg(image.Model, state.ModelCode());
    return {};
}

void ApplyFlash(TVirtualState &state, const TFirmwareImage &image, const QDateTime &now)
{
    // A bootloader image replaces only the loader version. Any other image replaces the firmware,
    // build and firmware date.
    if (image.IsBootloader()) {
        state.Bootloader = image.Bootloader;
    } else {
        state.Firmware = image.Firmware;
        state.Build = image.Build;
        state.FirmwareDate = image.Date;
    }
    // After leaving the loader the device answers again. A pending date is dropped, and mode 6
    // returns to the mode SetDate saved.
    state.Dfu = false;
    ++state.FlashCount;
    state.PendingDate.reset();
    if (state.Mode == 6)
        state.Mode = state.ModeBeforeDate;

    // Profile options decide whether the tables go back to factory values and whether the device
    // needs initialising again.
    if (state.Profile.ResetOnFlash)
        ResetToFactoryTables(state);
    if (state.Profile.NotInitialisedCode)
        state.Initialised = false;
    // A serial queued for after the flash is written once into table 18, row 1, field 1, then
    // cleared.
    if (!state.SerialAfterFlash.isEmpty()) {
        state.SetCellText(18, 1, 1, state.SerialAfterFlash);
        state.SerialAfterFlash.clear();
    }
    // The restart counters move on every start (after a reset too).
    if (TVirtualTable *t = state.Table(20); t && t->Rows >= 1 && t->Fields.size() >= 10) {
        TVirtualField &starts = t->Fields[8];
        if (!starts.IsText && starts.Ints[0] < starts.Max)
            ++starts.Ints[0];
        if (t->Fields[9].IsText)
            t->Fields[9].Texts[0] = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Faults meant for after a flash are armed only at the end, once the new state is fully in
    // place.
    ArmAfterFlashFaults(state);
}

} // namespace tessaro::virt
