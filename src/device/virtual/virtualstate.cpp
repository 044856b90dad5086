/*
 * Converts a virtual register's state to and from JSON and gives 1-based access to its table
 * cells. StateToJson writes the state in groups: identity, clock, profile, faults, transfer,
 * params, fonts, tables and journal. StateFromJson reads those groups back tolerantly: a missing
 * key, or one of the wrong type, takes a default. A number that does not fit its type refuses the
 * whole state, and a row limit and a total-cell limit refuse states too large to build.
 * StateFromText parses raw bytes first and reports JSON errors through the same Exception type.
 */
#include "virtualstate.h"

#include "statekeys.h"
#include "virtualcodes.h"

#include "util/errors.h"
#include "util/jsonread.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tessaro::virt {
namespace {

// A missing key, or one holding something other than a string, gives def. A number stored under
// "name", for example, reads as the default.
QString Str(const TJson &j, const char *key, const QString &def = {})
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : def;
}

// The most rows a table can have: row numbers are 16-bit on the device's wire.
constexpr qint64 MaxRows = 65535;
// Far more cells than any register holds (the real ones have some tens of thousands): a state
// asking for more is damaged or hostile, and building it would take gigabytes.
constexpr qint64 MaxCells = qint64(1) << 20;

Exception OutOfRange(const char *key)
{
    return Exception(QStringLiteral("The virtual register state's \"%1\" is out of range").arg(QLatin1String(key)));
}

// A JSON number as an integer of type T. A fraction is cut off; a number outside T (or NaN)
// refuses the whole state, since converting it would be undefined.
template<class T> T Number(const TJson &v, const char *key)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        constexpr double Low = double(std::numeric_limits<T>::min());
        if (!(d >= Low && d < -Low))
            throw OutOfRange(key);
        return T(d);
    }
    // Integer JSON values go through JsonInteger, and an empty result refuses the state just as an
    // out-of-range float does.
    if (const std::optional<T> value = JsonInteger<T>(v))
        return *value;
    throw OutOfRange(key);
}

// Only a missing or non-numeric key falls back to def. A number that is present but does not fit T
// throws instead.
template<class T = qint64> T Int(const TJson &j, const char *key, T def = 0)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? Number<T>(*it, key) : def;
}

// Accepts booleans and numbers, where any non-zero number, even 0.5, is true. Strings and other
// kinds give def.
bool Bool(const TJson &j, const char *key, bool def = false)
{
    const auto it = j.find(key);
    if (it == j.end())
        return def;
    if (it->is_boolean())
        return it->get<bool>();
    return it->is_number() ? it->get<double>() != 0 : def;
}

// The static empty array lets a missing or non-array key be returned by reference, so loops over
// it simply run zero times.
const TJson &Array(const TJson &j, const char *key)
{
    static const TJson empty = TJson::array();
    const auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

// Missing or malformed text gives an invalid QDate, which callers can test with isValid.
QDate DateOf(const TJson &j, const char *key)
{
    return QDate::fromString(Str(j, key), DateFormat);
}

// Type is written as 1 for text and 0 for integers. Only the value list matching the field's kind
// is written.
TJson FieldToJson(const TVirtualField &f)
{
    TJson j = TJson::object();
    j["name"] = U8(f.Name);
    j["type"] = f.IsText ? 1 : 0;
    j["size"] = f.Size;
    j["min"] = f.Min;
    j["max"] = f.Max;
    TJson values = TJson::array();
    if (f.IsText)
        for (const QString &t : f.Texts)
            values.push_back(U8(t));
    else
        for (const qint64 v : f.Ints)
            values.push_back(v);
    j["values"] = std::move(values);
    return j;
}

// The value list is fitted to the table's row count: extra values are ignored. For example, with
// rows 3 and values [5], an integer field gets 5, Min, Min. A non-numeric integer value also
// becomes Min, and a missing text becomes empty.
TVirtualField FieldFromJson(const TJson &j, int rows)
{
    TVirtualField f;
    f.Name = Str(j, "name");
    f.IsText = Int(j, "type") != 0;
    f.Size = Int<int>(j, "size", 1);
    f.Min = Int(j, "min");
    f.Max = Int(j, "max");
    const TJson &values = Array(j, "values");
    // A short or missing value list is filled with neutral values, so every row exists.
    for (int r = 0; r < rows; ++r) {
        const bool has = r < int(values.size());
        if (f.IsText)
            f.Texts << (has && values[r].is_string() ? QString::fromStdString(values[r].get<std::string>())
                                                     : QString());
        else
            f.Ints.push_back(has && values[r].is_number() ? Number<qint64>(values[r], "values") : f.Min);
    }
    return f;
}

// cells counts the cells of the tables read so far, against MaxCells.
TVirtualTable TableFromJson(const TJson &j, qint64 &cells)
{
    TVirtualTable t;
    t.Number = Int<int>(j, "number");
    t.Name = Str(j, "name");
    const qint64 rows = Int(j, "rows");
    if (rows > MaxRows)
        throw OutOfRange("rows");
    t.Rows = int(std::max<qint64>(0, rows));
    const TJson &fields = Array(j, "fields");
    cells += qint64(fields.size()) * t.Rows;
    if (cells > MaxCells)
        throw Exception(QStringLiteral("The virtual register state has more than %1 table cells").arg(MaxCells));
    for (const TJson &f : fields)
        t.Fields.push_back(FieldFromJson(f, t.Rows));
    return t;
}

} // namespace

// Returns null for a table number the state does not have. Both overloads share this rule.
TVirtualTable *TVirtualState::Table(int number)
{
    const auto it = Tables.find(number);
    return it == Tables.end() ? nullptr : &it->second;
}

const TVirtualTable *TVirtualState::Table(int number) const
{
    const auto it = Tables.find(number);
    return it == Tables.end() ? nullptr : &it->second;
}

// Rows and fields are 1-based. An unknown table, a position out of range, or an integer field all
// give an empty string.
QString TVirtualState::CellText(int table, int row, int field) const
{
    const TVirtualTable *t = Table(table);
    if (!t || row < 1 || row > t->Rows || field < 1 || field > int(t->Fields.size()))
        return {};
    const TVirtualField &f = t->Fields[size_t(field - 1)];
    return f.IsText ? f.Texts.at(row - 1) : QString();
}

// Writes to an unknown table, a position out of range, or an integer field are silently ignored.
// The table's shape never changes here.
void TVirtualState::SetCellText(int table, int row, int field, const QString &text)
{
    TVirtualTable *t = Table(table);
    if (!t || row < 1 || row > t->Rows || field < 1 || field > int(t->Fields.size()))
        return;
    TVirtualField &f = t->Fields[size_t(field - 1)];
    if (f.IsText)
        f.Texts[row - 1] = text;
}

// Writes the same keys TableFromJson reads, so a table round-trips with its number, name, row
// count and fields.
TJson TableToJson(const TVirtualTable &table)
{
    TJson j = TJson::object();
    j["number"] = table.Number;
    j["name"] = U8(table.Name);
    j["rows"] = table.Rows;
    TJson fields = TJson::array();
    for (const TVirtualField &f : table.Fields)
        fields.push_back(FieldToJson(f));
    j["fields"] = std::move(fields);
    return j;
}

// A zero table, row or field and an empty action or description are left out. FaultFromJson reads
// missing keys back as 0 or empty, so the entry round-trips unchanged.
TJson FaultToJson(const TFaultEntry &fault)
{
    TJson j = TJson::object();
    j[StateKey::FaultMethod] = U8(fault.Method);
    j[StateKey::FaultCode] = fault.Code;
    j[StateKey::FaultCount] = fault.Count;
    j[StateKey::FaultAfterFlash] = fault.AfterFlash;
    if (fault.Table)
        j[StateKey::FaultTable] = fault.Table;
    if (fault.Row)
        j[StateKey::FaultRow] = fault.Row;
    if (fault.Field)
        j[StateKey::FaultField] = fault.Field;
    if (!fault.Action.isEmpty())
        j[StateKey::FaultAction] = U8(fault.Action);
    if (!fault.Description.isEmpty())
        j[StateKey::FaultDescription] = U8(fault.Description);
    return j;
}

TFaultEntry FaultFromJson(const TJson &j)
{
    TFaultEntry f;
    f.Method = Str(j, StateKey::FaultMethod);
    f.Code = Int<int>(j, StateKey::FaultCode);
    // Unlike the other numbers, a missing count reads as -1 rather than 0.
    f.Count = Int<int>(j, StateKey::FaultCount, -1);
    f.AfterFlash = Bool(j, StateKey::FaultAfterFlash);
    f.Table = Int<int>(j, StateKey::FaultTable);
    f.Row = Int<int>(j, StateKey::FaultRow);
    f.Field = Int<int>(j, StateKey::FaultField);
    f.Action = Str(j, StateKey::FaultAction);
    f.Description = Str(j, StateKey::FaultDescription);
    return f;
}

// StateFromJson does not read the serial, model code, name, INN or mode description back from this
// object. They are written here for readers of the file only.
TJson IdentityToJson(const TVirtualState &s)
{
    TJson identity = TJson::object();
    identity[StateKey::Serial] = U8(s.Serial());
    identity[StateKey::Model] = U8(s.ModelCode());
    identity[StateKey::Firmware] = U8(s.Firmware);
    identity[StateKey::Build] = s.Build;
    identity[StateKey::Date] = U8(s.FirmwareDate.toString(DateFormat));
    identity[StateKey::Bootloader] = s.Bootloader;
    identity[StateKey::Mode] = s.Mode;
    identity[StateKey::ModeDescription] = U8(ModeDescription(s.Mode));
    identity[StateKey::Dfu] = s.Dfu;
    identity[StateKey::Initialised] = s.Initialised;
    identity[StateKey::FlashCount] = s.FlashCount;
    identity[StateKey::Name] = U8(s.Name());
    identity[StateKey::Inn] = U8(s.Inn());
    identity[StateKey::SysAdminPassword] = s.SysAdminPassword;
    identity[StateKey::PointPosition] = s.PointPosition;
    return identity;
}

TJson StateToJson(const TVirtualState &s)
{
    TJson j = TJson::object();
    // The format marker written here is what StateFromJson checks before anything else.
    j[StateKey::Format] = StateKey::FormatValue;
    j[StateKey::Id] = U8(s.Id);
    j[StateKey::Generation] = s.Generation;

    j[StateKey::Identity] = IdentityToJson(s);

    TJson clock = TJson::object();
    clock[StateKey::Date] = U8(s.DeviceDate.toString(DateFormat));
    clock[StateKey::Time] = U8(s.DeviceTime.toString(QStringLiteral("HH:mm:ss")));
    // A pending date is written only when set. On reading, a missing or invalid one leaves
    // PendingDate empty.
    if (s.PendingDate)
        clock[StateKey::PendingDate] = U8(s.PendingDate->toString(DateFormat));
    clock[StateKey::ModeBeforeDate] = s.ModeBeforeDate;
    j[StateKey::Clock] = std::move(clock);

    TJson profile = TJson::object();
    profile[StateKey::ResetOnFlash] = s.Profile.ResetOnFlash;
    profile[StateKey::NotInitialisedCode] = s.Profile.NotInitialisedCode;
    profile[StateKey::XModemPolls] = s.Profile.XModemPolls;
    profile[StateKey::LoaderDigits] = s.Profile.LoaderDigits;
    profile[StateKey::CheckWritePassword] = s.Profile.CheckWritePassword;
    j[StateKey::Profile] = std::move(profile);

    TJson faults = TJson::object();
    TJson calls = TJson::array();
    for (const TFaultEntry &f : s.Faults)
        calls.push_back(FaultToJson(f));
    faults[StateKey::Calls] = std::move(calls);
    faults[StateKey::SerialAfterFlash] = U8(s.SerialAfterFlash);
    j[StateKey::Faults] = std::move(faults);

    TJson xmodem = TJson::object();
    xmodem[StateKey::TransferStatus] = s.XModem.Status;
    xmodem[StateKey::TransferPoll] = s.XModem.Poll;
    xmodem[StateKey::TransferPolls] = s.XModem.Polls;
    xmodem[StateKey::TransferMessage] = U8(s.XModem.Message);
    xmodem[StateKey::TransferImage] = U8(s.XModem.ImageHeader);
    j[StateKey::XModem] = std::move(xmodem);

    TJson params = TJson::object();
    // JSON object keys must be strings, so parameter numbers become decimal text. Booleans stay
    // booleans and every other value is written as a 64-bit integer.
    for (const auto &[number, value] : s.Params) {
        if (value.typeId() == QMetaType::Bool)
            params[std::to_string(number)] = value.toBool();
        else
            params[std::to_string(number)] = value.toLongLong();
    }
    j[StateKey::Params] = std::move(params);

    TJson fonts = TJson::array();
    for (const TVirtualFont &f : s.Fonts)
        fonts.push_back({{"printWidth", f.PrintWidth}, {"charWidth", f.CharWidth}});
    j[StateKey::Fonts] = std::move(fonts);

    TJson tables = TJson::array();
    for (const auto &[number, table] : s.Tables)
        tables.push_back(TableToJson(table));
    j[StateKey::Tables] = std::move(tables);

    TJson journal = TJson::object();
    TJson commands = TJson::array();
    for (const QString &c : s.Commands)
        commands.push_back(U8(c));
    journal["commands"] = std::move(commands);
    TJson responses = TJson::object();
    // Each command maps to a single answer, so the object's keys are unique.
    for (const auto &[command, answer] : s.Responses)
        responses[U8(command)] = U8(answer);
    journal["responses"] = std::move(responses);
    TJson printed = TJson::array();
    for (const TPrintedLine &p : s.Printed)
        printed.push_back({{"font", p.Font}, {"text", U8(p.Text)}});
    journal["printed"] = std::move(printed);
    TJson tags = TJson::array();
    for (const TTagRecord &t : s.Tags)
        tags.push_back({{"method", U8(t.Method)}, {"number", t.Number}, {"type", t.Type}, {"value", U8(t.Value)}});
    journal["tags"] = std::move(tags);
    j[StateKey::Journal] = std::move(journal);
    return j;
}

TVirtualState StateFromJson(const TJson &j)
{
    // A value that is not an object, or lacks the format marker, is refused before any field is
    // read.
    if (!j.is_object() || Str(j, StateKey::Format) != QLatin1String(StateKey::FormatValue))
        throw Exception(QStringLiteral("Not a virtual register state"));
    TVirtualState s;
    s.Id = Str(j, StateKey::Id);
    s.Generation = Int(j, StateKey::Generation);

    // A missing group reads as an empty object, so every field in it takes its default. Mode
    // defaults to 4, Initialised to true and the system administrator password to 30.
    const TJson &identity = j.contains(StateKey::Identity) ? j[StateKey::Identity] : TJson::object();
    s.Firmware = Str(identity, StateKey::Firmware);
    s.Build = Int<int>(identity, StateKey::Build);
    s.FirmwareDate = DateOf(identity, StateKey::Date);
    s.Bootloader = Int<int>(identity, StateKey::Bootloader);
    s.Mode = Int<int>(identity, StateKey::Mode, 4);
    s.Dfu = Bool(identity, StateKey::Dfu);
    s.Initialised = Bool(identity, StateKey::Initialised, true);
    s.FlashCount = Int<int>(identity, StateKey::FlashCount);
    s.SysAdminPassword = Int<int>(identity, StateKey::SysAdminPassword, 30);
    s.PointPosition = Bool(identity, StateKey::PointPosition, true);

    const TJson &clock = j.contains(StateKey::Clock) ? j[StateKey::Clock] : TJson::object();
    s.DeviceDate = DateOf(clock, StateKey::Date);
    s.DeviceTime = QTime::fromString(Str(clock, StateKey::Time), QStringLiteral("HH:mm:ss"));
    // Only a valid date is kept, so an unparsable pending date means no pending date.
    if (const QDate pending = DateOf(clock, StateKey::PendingDate); pending.isValid())
        s.PendingDate = pending;
    // The defaults here mirror those above: ModeBeforeDate 4, XModemPolls 4, and write-password
    // checking on.
    s.ModeBeforeDate = Int<int>(clock, StateKey::ModeBeforeDate, 4);

    const TJson &profile = j.contains(StateKey::Profile) ? j[StateKey::Profile] : TJson::object();
    s.Profile.ResetOnFlash = Bool(profile, StateKey::ResetOnFlash);
    s.Profile.NotInitialisedCode = Int<int>(profile, StateKey::NotInitialisedCode);
    s.Profile.XModemPolls = Int<int>(profile, StateKey::XModemPolls, 4);
    s.Profile.LoaderDigits = Int<int>(profile, StateKey::LoaderDigits);
    s.Profile.CheckWritePassword = Bool(profile, StateKey::CheckWritePassword, true);

    const TJson &faults = j.contains(StateKey::Faults) ? j[StateKey::Faults] : TJson::object();
    for (const TJson &f : Array(faults, StateKey::Calls))
        s.Faults.push_back(FaultFromJson(f));
    s.SerialAfterFlash = Str(faults, StateKey::SerialAfterFlash);

    const TJson &xmodem = j.contains(StateKey::XModem) ? j[StateKey::XModem] : TJson::object();
    s.XModem.Status = Int<int>(xmodem, StateKey::TransferStatus);
    s.XModem.Poll = Int<int>(xmodem, StateKey::TransferPoll);
    s.XModem.Polls = Int<int>(xmodem, StateKey::TransferPolls);
    s.XModem.Message = Str(xmodem, StateKey::TransferMessage);
    s.XModem.ImageHeader = Str(xmodem, StateKey::TransferImage);

    // Keys that are not decimal integers, and values that are neither booleans nor numbers, are
    // skipped. A number that does not fit int refuses the whole state.
    if (const auto it = j.find(StateKey::Params); it != j.end() && it->is_object()) {
        for (auto p = it->begin(); p != it->end(); ++p) {
            bool ok = false;
            const int number = QString::fromStdString(p.key()).toInt(&ok);
            if (!ok)
                continue;
            if (p->is_boolean())
                s.Params[number] = p->get<bool>();
            else if (p->is_number())
                s.Params[number] = Number<int>(*p, "params");
        }
    }
    for (const TJson &f : Array(j, StateKey::Fonts))
        s.Fonts.push_back({Int<int>(f, "printWidth"), Int<int>(f, "charWidth")});
    // One counter runs across all tables, so the cell limit applies to the whole state rather than
    // to each table.
    qint64 cells = 0;
    for (const TJson &t : Array(j, StateKey::Tables)) {
        TVirtualTable table = TableFromJson(t, cells);
        // When two tables share a number, the later one replaces the earlier, though both have
        // counted against the cell limit.
        s.Tables[table.Number] = std::move(table);
    }

    const TJson &journal = j.contains(StateKey::Journal) ? j[StateKey::Journal] : TJson::object();
    // Non-string commands and non-string responses are skipped, not refused.
    for (const TJson &c : Array(journal, "commands"))
        if (c.is_string())
            s.Commands << QString::fromStdString(c.get<std::string>());
    if (const auto it = journal.find("responses"); it != journal.end() && it->is_object())
        for (auto r = it->begin(); r != it->end(); ++r)
            if (r->is_string())
                s.Responses[QString::fromStdString(r.key())] = QString::fromStdString(r->get<std::string>());
    for (const TJson &p : Array(journal, "printed"))
        s.Printed.push_back({Int<int>(p, "font"), Str(p, "text")});
    for (const TJson &t : Array(journal, "tags"))
        s.Tags.push_back({Str(t, "method"), Int<int>(t, "number"), Int<int>(t, "type"), Str(t, "value")});
    return s;
}

// Only JSON read errors are rewrapped with the "Not a virtual register state" prefix. Exceptions
// thrown by StateFromJson pass through unchanged.
TVirtualState StateFromText(const QByteArray &text)
{
    try {
        return StateFromJson(ReadJson(text, TInputKind::VirtualState));
    } catch (const EJsonRead &e) {
        throw Exception(QStringLiteral("Not a virtual register state: %1").arg(e.Message()));
    }
}

} // namespace tessaro::virt
