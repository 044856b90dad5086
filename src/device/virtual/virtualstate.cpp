#include "virtualstate.h"

#include "virtualcodes.h"

#include "util/errors.h"

#include <cmath>
#include <limits>

namespace tessaro::virt {
namespace {

QString Str(const TJson &j, const char *key, const QString &def = {})
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : def;
}

// A JSON number as an integer. A fraction is cut off and a float beyond the 64-bit range (a
// hand-edited file) is held at its end, since converting it directly is undefined.
qint64 AsInt64(const TJson &v)
{
    if (!v.is_number_float())
        return v.get<qint64>();
    const double d = v.get<double>();
    if (std::isnan(d))
        return 0;
    if (d <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    if (d >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(d);
}

qint64 Int(const TJson &j, const char *key, qint64 def = 0)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? AsInt64(*it) : def;
}

bool Bool(const TJson &j, const char *key, bool def = false)
{
    const auto it = j.find(key);
    if (it == j.end())
        return def;
    if (it->is_boolean())
        return it->get<bool>();
    return it->is_number() ? AsInt64(*it) != 0 : def;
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
    f.Size = int(Int(j, "size", 1));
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
            f.Ints.push_back(has && values[r].is_number() ? AsInt64(values[r]) : f.Min);
    }
    return f;
}

TVirtualTable TableFromJson(const TJson &j)
{
    TVirtualTable t;
    t.Number = int(Int(j, "number"));
    t.Name = Str(j, "name");
    t.Rows = int(std::max<qint64>(0, Int(j, "rows")));
    for (const TJson &f : Array(j, "fields"))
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
    f.Code = int(Int(j, "code"));
    f.Count = int(Int(j, "count", -1));
    f.AfterFlash = Bool(j, "afterFlash");
    f.Table = int(Int(j, "table"));
    f.Row = int(Int(j, "row"));
    f.Field = int(Int(j, "field"));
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
    s.Build = int(Int(identity, "build"));
    s.FirmwareDate = DateOf(identity, "date");
    s.Bootloader = int(Int(identity, "bootloader"));
    s.Mode = int(Int(identity, "mode", 4));
    s.Dfu = Bool(identity, "dfu");
    s.Initialised = Bool(identity, "initialised", true);
    s.FlashCount = int(Int(identity, "flashCount"));
    s.SysAdminPassword = int(Int(identity, "sysAdminPassword", 30));
    s.PointPosition = Bool(identity, "pointPosition", true);

    const TJson &clock = j.contains("clock") ? j["clock"] : TJson::object();
    s.DeviceDate = DateOf(clock, "date");
    s.DeviceTime = QTime::fromString(Str(clock, "time"), QStringLiteral("HH:mm:ss"));
    if (const QDate pending = DateOf(clock, "pendingDate"); pending.isValid())
        s.PendingDate = pending;
    s.ModeBeforeDate = int(Int(clock, "modeBeforeDate", 4));

    const TJson &profile = j.contains("profile") ? j["profile"] : TJson::object();
    s.Profile.ResetOnFlash = Bool(profile, "resetOnFlash");
    s.Profile.NotInitialisedCode = int(Int(profile, "notInitialisedCode"));
    s.Profile.XModemPolls = int(Int(profile, "xmodemPolls", 4));
    s.Profile.LoaderDigits = int(Int(profile, "loaderDigits"));
    s.Profile.CheckWritePassword = Bool(profile, "checkWritePassword", true);

    const TJson &faults = j.contains("faults") ? j["faults"] : TJson::object();
    for (const TJson &f : Array(faults, "calls"))
        s.Faults.push_back(FaultFromJson(f));
    s.SerialAfterFlash = Str(faults, "serialAfterFlash");

    const TJson &xmodem = j.contains("xmodem") ? j["xmodem"] : TJson::object();
    s.XModem.Status = int(Int(xmodem, "status"));
    s.XModem.Poll = int(Int(xmodem, "poll"));
    s.XModem.Polls = int(Int(xmodem, "polls"));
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
                s.Params[number] = int(AsInt64(*p));
        }
    }
    for (const TJson &f : Array(j, "fonts"))
        s.Fonts.push_back({int(Int(f, "printWidth")), int(Int(f, "charWidth"))});
    for (const TJson &t : Array(j, "tables")) {
        TVirtualTable table = TableFromJson(t);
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
        s.Printed.push_back({int(Int(p, "font")), Str(p, "text")});
    for (const TJson &t : Array(journal, "tags"))
        s.Tags.push_back({Str(t, "method"), int(Int(t, "number")), int(Int(t, "type")), Str(t, "value")});
    return s;
}

} // namespace tessaro::virt
