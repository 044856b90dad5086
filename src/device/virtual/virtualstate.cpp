#include "virtualstate.h"

#include "virtualcodes.h"

#include "util/errors.h"
#include "util/jsonread.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tessaro::virt {
namespace {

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
    if (const std::optional<T> value = JsonInteger<T>(v))
        return *value;
    throw OutOfRange(key);
}

template<class T = qint64> T Int(const TJson &j, const char *key, T def = 0)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? Number<T>(*it, key) : def;
}

bool Bool(const TJson &j, const char *key, bool def = false)
{
    const auto it = j.find(key);
    if (it == j.end())
        return def;
    if (it->is_boolean())
        return it->get<bool>();
    return it->is_number() ? it->get<double>() != 0 : def;
}

const TJson &Array(const TJson &j, const char *key)
{
    static const TJson empty = TJson::array();
    const auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

QDate DateOf(const TJson &j, const char *key)
{
    return QDate::fromString(Str(j, key), DateFormat);
}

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

QString TVirtualState::CellText(int table, int row, int field) const
{
    const TVirtualTable *t = Table(table);
    if (!t || row < 1 || row > t->Rows || field < 1 || field > int(t->Fields.size()))
        return {};
    const TVirtualField &f = t->Fields[size_t(field - 1)];
    return f.IsText ? f.Texts.at(row - 1) : QString();
}

void TVirtualState::SetCellText(int table, int row, int field, const QString &text)
{
    TVirtualTable *t = Table(table);
    if (!t || row < 1 || row > t->Rows || field < 1 || field > int(t->Fields.size()))
        return;
    TVirtualField &f = t->Fields[size_t(field - 1)];
    if (f.IsText)
        f.Texts[row - 1] = text;
}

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

TJson FaultToJson(const TFaultEntry &fault)
{
    TJson j = TJson::object();
    j["method"] = U8(fault.Method);
    j["code"] = fault.Code;
    j["count"] = fault.Count;
    j["afterFlash"] = fault.AfterFlash;
    if (fault.Table)
        j["table"] = fault.Table;
    if (fault.Row)
        j["row"] = fault.Row;
    if (fault.Field)
        j["field"] = fault.Field;
    if (!fault.Action.isEmpty())
        j["action"] = U8(fault.Action);
    if (!fault.Description.isEmpty())
        j["description"] = U8(fault.Description);
    return j;
}

TFaultEntry FaultFromJson(const TJson &j)
{
    TFaultEntry f;
    f.Method = Str(j, "method");
    f.Code = Int<int>(j, "code");
    f.Count = Int<int>(j, "count", -1);
    f.AfterFlash = Bool(j, "afterFlash");
    f.Table = Int<int>(j, "table");
    f.Row = Int<int>(j, "row");
    f.Field = Int<int>(j, "field");
    f.Action = Str(j, "action");
    f.Description = Str(j, "description");
    return f;
}

TJson IdentityToJson(const TVirtualState &s)
{
    TJson identity = TJson::object();
    identity["serial"] = U8(s.Serial());
    identity["model"] = U8(s.ModelCode());
    identity["firmware"] = U8(s.Firmware);
    identity["build"] = s.Build;
    identity["date"] = U8(s.FirmwareDate.toString(DateFormat));
    identity["bootloader"] = s.Bootloader;
    identity["mode"] = s.Mode;
    identity["modeDescription"] = U8(ModeDescription(s.Mode));
    identity["dfu"] = s.Dfu;
    identity["initialised"] = s.Initialised;
    identity["flashCount"] = s.FlashCount;
    identity["name"] = U8(s.Name());
    identity["inn"] = U8(s.Inn());
    identity["sysAdminPassword"] = s.SysAdminPassword;
    identity["pointPosition"] = s.PointPosition;
    return identity;
}

TJson StateToJson(const TVirtualState &s)
{
    TJson j = TJson::object();
    j["format"] = "tessaro-virtual-register";
    j["id"] = U8(s.Id);
    j["generation"] = s.Generation;

    j["identity"] = IdentityToJson(s);

    TJson clock = TJson::object();
    clock["date"] = U8(s.DeviceDate.toString(DateFormat));
    clock["time"] = U8(s.DeviceTime.toString(QStringLiteral("HH:mm:ss")));
    if (s.PendingDate)
        clock["pendingDate"] = U8(s.PendingDate->toString(DateFormat));
    clock["modeBeforeDate"] = s.ModeBeforeDate;
    j["clock"] = std::move(clock);

    TJson profile = TJson::object();
    profile["resetOnFlash"] = s.Profile.ResetOnFlash;
    profile["notInitialisedCode"] = s.Profile.NotInitialisedCode;
    profile["xmodemPolls"] = s.Profile.XModemPolls;
    profile["loaderDigits"] = s.Profile.LoaderDigits;
    profile["checkWritePassword"] = s.Profile.CheckWritePassword;
    j["profile"] = std::move(profile);

    TJson faults = TJson::object();
    TJson calls = TJson::array();
    for (const TFaultEntry &f : s.Faults)
        calls.push_back(FaultToJson(f));
    faults["calls"] = std::move(calls);
    faults["serialAfterFlash"] = U8(s.SerialAfterFlash);
    j["faults"] = std::move(faults);

    TJson xmodem = TJson::object();
    xmodem["status"] = s.XModem.Status;
    xmodem["poll"] = s.XModem.Poll;
    xmodem["polls"] = s.XModem.Polls;
    xmodem["message"] = U8(s.XModem.Message);
    xmodem["image"] = U8(s.XModem.ImageHeader);
    j["xmodem"] = std::move(xmodem);

    TJson params = TJson::object();
    for (const auto &[number, value] : s.Params) {
        if (value.typeId() == QMetaType::Bool)
            params[std::to_string(number)] = value.toBool();
        else
            params[std::to_string(number)] = value.toLongLong();
    }
    j["params"] = std::move(params);

    TJson fonts = TJson::array();
    for (const TVirtualFont &f : s.Fonts)
        fonts.push_back({{"printWidth", f.PrintWidth}, {"charWidth", f.CharWidth}});
    j["fonts"] = std::move(fonts);

    TJson tables = TJson::array();
    for (const auto &[number, table] : s.Tables)
        tables.push_back(TableToJson(table));
    j["tables"] = std::move(tables);

    TJson journal = TJson::object();
    TJson commands = TJson::array();
    for (const QString &c : s.Commands)
        commands.push_back(U8(c));
    journal["commands"] = std::move(commands);
    TJson responses = TJson::object();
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
    j["journal"] = std::move(journal);
    return j;
}

TVirtualState StateFromJson(const TJson &j)
{
    if (!j.is_object() || Str(j, "format") != QLatin1String("tessaro-virtual-register"))
        throw Exception(QStringLiteral("Not a virtual register state"));
    TVirtualState s;
    s.Id = Str(j, "id");
    s.Generation = Int(j, "generation");

    const TJson &identity = j.contains("identity") ? j["identity"] : TJson::object();
    s.Firmware = Str(identity, "firmware");
    s.Build = Int<int>(identity, "build");
    s.FirmwareDate = DateOf(identity, "date");
    s.Bootloader = Int<int>(identity, "bootloader");
    s.Mode = Int<int>(identity, "mode", 4);
    s.Dfu = Bool(identity, "dfu");
    s.Initialised = Bool(identity, "initialised", true);
    s.FlashCount = Int<int>(identity, "flashCount");
    s.SysAdminPassword = Int<int>(identity, "sysAdminPassword", 30);
    s.PointPosition = Bool(identity, "pointPosition", true);

    const TJson &clock = j.contains("clock") ? j["clock"] : TJson::object();
    s.DeviceDate = DateOf(clock, "date");
    s.DeviceTime = QTime::fromString(Str(clock, "time"), QStringLiteral("HH:mm:ss"));
    if (const QDate pending = DateOf(clock, "pendingDate"); pending.isValid())
        s.PendingDate = pending;
    s.ModeBeforeDate = Int<int>(clock, "modeBeforeDate", 4);

    const TJson &profile = j.contains("profile") ? j["profile"] : TJson::object();
    s.Profile.ResetOnFlash = Bool(profile, "resetOnFlash");
    s.Profile.NotInitialisedCode = Int<int>(profile, "notInitialisedCode");
    s.Profile.XModemPolls = Int<int>(profile, "xmodemPolls", 4);
    s.Profile.LoaderDigits = Int<int>(profile, "loaderDigits");
    s.Profile.CheckWritePassword = Bool(profile, "checkWritePassword", true);

    const TJson &faults = j.contains("faults") ? j["faults"] : TJson::object();
    for (const TJson &f : Array(faults, "calls"))
        s.Faults.push_back(FaultFromJson(f));
    s.SerialAfterFlash = Str(faults, "serialAfterFlash");

    const TJson &xmodem = j.contains("xmodem") ? j["xmodem"] : TJson::object();
    s.XModem.Status = Int<int>(xmodem, "status");
    s.XModem.Poll = Int<int>(xmodem, "poll");
    s.XModem.Polls = Int<int>(xmodem, "polls");
    s.XModem.Message = Str(xmodem, "message");
    s.XModem.ImageHeader = Str(xmodem, "image");

    if (const auto it = j.find("params"); it != j.end() && it->is_object()) {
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
    for (const TJson &f : Array(j, "fonts"))
        s.Fonts.push_back({Int<int>(f, "printWidth"), Int<int>(f, "charWidth")});
    qint64 cells = 0;
    for (const TJson &t : Array(j, "tables")) {
        TVirtualTable table = TableFromJson(t, cells);
        s.Tables[table.Number] = std::move(table);
    }

    const TJson &journal = j.contains("journal") ? j["journal"] : TJson::object();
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

TVirtualState StateFromText(const QByteArray &text)
{
    try {
        return StateFromJson(ReadJson(text, TInputKind::VirtualState));
    } catch (const EJsonRead &e) {
        throw Exception(QStringLiteral("Not a virtual register state: %1").arg(e.Message()));
    }
}

} // namespace tessaro::virt
