/*
 * Converts the logger's records to and from JSON. Each enumeration maps to its wire text through a
 * table indexed by the enum value, with the empty text at index 0. ToJson writes every field of a
 * record. FromJson goes through Field, which calls a reader only for keys that are present. The
 * readers turn a value of the wrong kind into empty text, a null GUID, ZeroDate or 0 instead of
 * raising.
 */
#include "loggerdto.h"

#include "util/errors.h"
#include "util/guid.h"
#include "util/jsonread.h"
#include "wiredate.h"

#include <array>

namespace tessaro::logger {
namespace {

using json = nlohmann::json;

// Each table's order must match its enum's declaration order, because the value is the index:
// lelInformation is 4, which gives "Information". at() raises std::out_of_range for a value past
// the end of the table.
constexpr std::array<std::string_view, 7> EventTypeTexts
    = {"", "FirmwareInstallResult", "InstallResult", "KkmDescription", "LoaderInstallResult", "Start", "Stop"};
constexpr std::array<std::string_view, 3> EntryTypeTexts = {"", "TessaroEvent", "Text"};
constexpr std::array<std::string_view, 7> LevelTexts
    = {"", "Critical", "Debug", "Error", "Information", "Trace", "Warning"};

// The search starts at 1, so both an empty text and an unknown text give E(0). Matching is
// case-sensitive: "information" gives lelNone.
template<class E, size_t N> E FromText(const std::array<std::string_view, N> &texts, std::string_view text)
{
    for (size_t i = 1; i < N; ++i) {
        if (texts[i] == text)
            return E(i);
    }
    return E(0);
}

std::string Date(TDateTime d)
{
    return U8(telemetry::LocalDateTimeText(d));
}
std::string Guid(const QUuid &g)
{
    return U8(GuidText(g));
}

// A non-string value, including null or a number, reads as empty text.
QString Text(const json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// A non-string value becomes empty text first. Any text that ReadIsoDateTime rejects with
// EConvertError gives ZeroDate.
TDateTime ReadDate(const json &v)
{
    try {
        return telemetry::ReadIsoDateTime(Text(v));
    } catch (const EConvertError &) {
        return ZeroDate;
    }
}

// Text that is not a GUID gives a null QUuid.
QUuid ReadGuid(const json &v)
{
    return QUuid::fromString(Text(v));
}
// A number that is not a 32-bit integer reads as 0, as a member of the wrong type does.
int32_t ReadInt(const json &v)
{
    return JsonInteger<int32_t>(v).value_or(0);
}

// A value that is not an object, such as a discarded parse or null, leaves the record untouched.
// An absent key leaves its field as it was.
template<class F> void Field(const json &object, const char *key, F store)
{
    if (!object.is_object())
        return;
    if (const auto it = object.find(key); it != object.end())
        store(*it);
}

// Copies the value by writing it as text and parsing that text as TJson.
TJson Any(const json &v)
{
    return TJson::parse(v.dump());
}

} // namespace

std::string_view WireText(TTessaroEventTypes value)
{
    return EventTypeTexts.at(size_t(value));
}
std::string_view WireText(TLogEntryTypes value)
{
    return EntryTypeTexts.at(size_t(value));
}
std::string_view WireText(TLogEntryLevels value)
{
    return LevelTexts.at(size_t(value));
}
TTessaroEventTypes TessaroEventTypeFromText(std::string_view t)
{
    return FromText<TTessaroEventTypes>(EventTypeTexts, t);
}
TLogEntryTypes LogEntryTypeFromText(std::string_view t)
{
    return FromText<TLogEntryTypes>(EntryTypeTexts, t);
}
TLogEntryLevels LogEntryLevelFromText(std::string_view t)
{
    return FromText<TLogEntryLevels>(LevelTexts, t);
}

TJson ToJson(const TBaseTessaroEvent &r)
{
    return TJson {{"type", WireText(r._Type)}};
}

TJson ToJson(const TBaseLogEntryInfo &r)
{
    // "type" carries the entry's _Type as its wire text, so letNone is sent as an empty string,
    // not omitted.
    return TJson {{"type", WireText(r._Type)}, {"Level", WireText(r.Level)}, {"CreateDate", Date(r.CreateDate)}};
}

TJson ToJson(const TBaseLogBatchInfo &r)
{
    return TJson {{"CreateDate", Date(r.CreateDate)},
                  {"Version", U8(r.Version)},
                  {"Id", Guid(r.Id)},
                  {"InstanceId", Guid(r.InstanceId)},
                  {"SessionId", Guid(r.SessionId)}};
}

TJson ToJson(const TLogBatchInfo &r)
{
    TJson o = ToJson(static_cast<const TBaseLogBatchInfo &>(r));
    // "Log" is added after the base keys, so it comes last in the object.
    o["Log"] = r.Log;
    return o;
}

TJson ToJson(const TLogBatchSlimInfo &r)
{
    TJson o = ToJson(static_cast<const TBaseLogBatchInfo &>(r));
    o["Log"] = r.Log;
    return o;
}

TJson ToJson(const TMetaServerDescription &r)
{
    return TJson {{"ProductId", Guid(r.ProductId)},
                  {"ProductVersion", U8(r.ProductVersion)},
                  {"ProductBuildVersion", U8(r.ProductBuildVersion)},
                  {"InstallationName", U8(r.InstallationName)},
                  {"InstallationId", Guid(r.InstallationId)},
                  {"DateTime", Date(r.DateTime)},
                  {"Properties", r.Properties}};
}

TJson ToJson(const TPingResultInfo &r)
{
    return TJson {{"CreateDate", Date(r.CreateDate)}};
}

TJson ToJson(const TWorkflowExceptionData &r)
{
    // Code and Severity are written as JSON numbers. Message and Details are written as UTF-8
    // text.
    return TJson {{"Message", U8(r.Message)},
                  {"Details", U8(r.Details)},
                  {"Code", r.Code},
                  {"Severity", r.Severity},
                  {"Data", r.Data}};
}

void FromJson(const nlohmann::json &v, TMetaServerDescription &r)
{
    Field(v, "ProductId", [&](const json &x) { r.ProductId = ReadGuid(x); });
    Field(v, "ProductVersion", [&](const json &x) { r.ProductVersion = Text(x); });
    Field(v, "ProductBuildVersion", [&](const json &x) { r.ProductBuildVersion = Text(x); });
    Field(v, "InstallationName", [&](const json &x) { r.InstallationName = Text(x); });
    Field(v, "InstallationId", [&](const json &x) { r.InstallationId = ReadGuid(x); });
    Field(v, "DateTime", [&](const json &x) { r.DateTime = ReadDate(x); });
    Field(v, "Properties", [&](const json &x) { r.Properties = Any(x); });
}

void FromJson(const nlohmann::json &v, TPingResultInfo &r)
{
    Field(v, "CreateDate", [&](const json &x) { r.CreateDate = ReadDate(x); });
}

void FromJson(const nlohmann::json &v, TWorkflowExceptionData &r)
{
    Field(v, "Message", [&](const json &x) { r.Message = Text(x); });
    Field(v, "Details", [&](const json &x) { r.Details = Text(x); });
    // A non-integer or out-of-range Code reads as 0, the same as a missing one.
    Field(v, "Code", [&](const json &x) { r.Code = ReadInt(x); });
    Field(v, "Severity", [&](const json &x) { r.Severity = ReadInt(x); });
    Field(v, "Data", [&](const json &x) { r.Data = Any(x); });
}

} // namespace tessaro::logger
