/*
 * Turns nlohmann::json values into the registry's data types and back, with one Read and one Write
 * specialization per type inside an anonymous namespace. Reading walks the JSON tree top-down.
 * Each object reader builds a fresh instance, then for every known key that is present calls a
 * lambda. That lambda converts the member with AsText, AsDate, AsInt or a nested Read and stores
 * it through a field or a setter. Writing mirrors the same tree, and TMetaServerDescription
 * chooses its keys by its presence flags. The public TJsonConverter templates only forward to Read
 * and Write and are compiled here for a fixed set of types.
 */
#include "ostreljson.h"

#include "wiredate.h"

#include "util/jsonread.h"

namespace tessaro::ostrel {
namespace {

using json = nlohmann::json;

// Pointer into object for key, or nullptr when the key is absent. On a non-object nlohmann::json,
// find returns end(), so such a value reads as having no keys.
const json *Find(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Non-string values, null and numbers included, become an empty QString, so {"Url": 5} and {"Url":
// ""} give the same field.
QString AsText(const json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
// A number that is not a 32-bit integer reads as 0, as a member of the wrong type does.
int32_t AsInt(const json &v)
{
    // The fallback is applied per member, so one bad "Code" does not stop the other fields from
    // being read.
    return JsonInteger<int32_t>(v).value_or(0);
}
// AsText runs first, so a member of the wrong type reaches ReadIsoDateTime as an empty string.
TDateTime AsDate(const json &v)
{
    return telemetry::ReadIsoDateTime(AsText(v));
}

// Only declared here. Each type gets an explicit specialization below, and a call for a type
// without one fails at link time.
template<class T> std::unique_ptr<T> Read(const json &v);

// A non-array gives nullptr rather than an empty list, which makes the setter empty the field.
// Items are read in order, and a non-object item, for which Read returns nullptr, still takes a
// slot. For example, [{"Url":"a"}, 7] gives Count 2 with Items(1) == nullptr.
template<class T> std::unique_ptr<TOwningList<T>> ReadList(const json &v)
{
    if (!v.is_array())
        return nullptr;
    auto list = std::make_unique<TOwningList<T>>();
    for (const auto &item : v)
        list->Add(Read<T>(item));
    return list;
}

// Calls store(converted value) when the key is present.
template<class F> void Field(const json &object, const char *key, F store)
{
    // store receives the raw member, not a converted one, and converts it itself; Field only
    // decides whether the key is present.
    if (const json *p = Find(object, key))
        store(*p);
}

template<> std::unique_ptr<TGatewayEndpointInfo> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayEndpointInfo>();
    Field(v, "Url", [&](const json &x) { r->Url = AsText(x); });
    Field(v, "ExpirationDate", [&](const json &x) { r->ExpirationDate = AsDate(x); });
    return r;
}

template<> std::unique_ptr<TGatewayEndpointInfoList> Read(const json &v)
{
    return ReadList<TGatewayEndpointInfo>(v);
}

template<> std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayRegisterTypeEndpointsInfoVersions>();
    Field(v, "V1", [&](const json &x) { r->SetV1(ReadList<TGatewayEndpointInfo>(x)); });
    return r;
}

template<> std::unique_ptr<TGatewayRegisterTypeEndpointsInfo> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayRegisterTypeEndpointsInfo>();
    Field(v, "RootCertificate", [&](const json &x) { r->RootCertificate = AsText(x); });
    // A present but non-object "Versions" makes Read return nullptr, which replaces the empty
    // Versions created by the constructor. When the key is absent, that empty object stays.
    Field(v, "Versions", [&](const json &x) { r->SetVersions(Read<TGatewayRegisterTypeEndpointsInfoVersions>(x)); });
    return r;
}

template<> std::unique_ptr<TGatewayRegisterInfoTypes> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayRegisterInfoTypes>();
    using E = TGatewayRegisterTypeEndpointsInfo;
    Field(v, "Production", [&](const json &x) { r->SetProduction(Read<E>(x)); });
    Field(v, "Files", [&](const json &x) { r->SetFiles(Read<E>(x)); });
    Field(v, "Commands", [&](const json &x) { r->SetCommands(Read<E>(x)); });
    Field(v, "Telemetry", [&](const json &x) { r->SetTelemetry(Read<E>(x)); });
    Field(v, "Scoc", [&](const json &x) { r->SetScoc(Read<E>(x)); });
    Field(v, "RepositoryFirmwares", [&](const json &x) { r->SetRepositoryFirmwares(Read<E>(x)); });
    Field(v, "SupportLogger", [&](const json &x) { r->SetSupportLogger(Read<E>(x)); });
    return r;
}

template<> std::unique_ptr<TGatewayServiceRootCertificateInfo> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayServiceRootCertificateInfo>();
    Field(v, "Certificate", [&](const json &x) { r->Certificate = AsText(x); });
    Field(v, "Type", [&](const json &x) { r->Type = AsText(x); });
    return r;
}

template<> std::unique_ptr<TGatewayServiceRootCertificateInfoList> Read(const json &v)
{
    return ReadList<TGatewayServiceRootCertificateInfo>(v);
}

template<> std::unique_ptr<TGatewayRegisterInfo> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TGatewayRegisterInfo>();
    Field(v, "Hash", [&](const json &x) { r->Hash = AsText(x); });
    Field(v, "CreateDate", [&](const json &x) { r->CreateDate = AsDate(x); });
    // "Types": null removes the default empty Types object, so Types() returns nullptr afterwards.
    Field(v, "Types", [&](const json &x) { r->SetTypes(Read<TGatewayRegisterInfoTypes>(x)); });
    // Calls ReadList directly, with the same result as
    // Read<TGatewayServiceRootCertificateInfoList>; a non-array value empties the field.
    Field(v, "ServiceRootCertificates",
          [&](const json &x) { r->SetServiceRootCertificates(ReadList<TGatewayServiceRootCertificateInfo>(x)); });
    return r;
}

template<> std::unique_ptr<TMetaServerDescriptionProperties> Read(const json &v)
{
    // The content is discarded: any object gives a fresh empty instance, and anything else gives
    // nullptr.
    return v.is_object() ? std::make_unique<TMetaServerDescriptionProperties>() : nullptr;
}

template<> std::unique_ptr<TMetaServerDescription> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TMetaServerDescription>();
    // Every present key calls a setter, which raises its flag even when AsText or AsDate fell
    // back. For example, {"ProductId": 5} leaves ProductId empty with ProductIdHasValue true, so
    // writing gives "ProductId": "".
    Field(v, "ProductId", [&](const json &x) { r->SetProductId(AsText(x)); });
    Field(v, "ProductVersion", [&](const json &x) { r->SetProductVersion(AsText(x)); });
    Field(v, "ProductBuildVersion", [&](const json &x) { r->SetProductBuildVersion(AsText(x)); });
    Field(v, "InstallationName", [&](const json &x) { r->SetInstallationName(AsText(x)); });
    Field(v, "InstallationId", [&](const json &x) { r->SetInstallationId(AsText(x)); });
    Field(v, "DateTime", [&](const json &x) { r->SetDateTime(AsDate(x)); });
    Field(v, "Properties", [&](const json &x) { r->SetProperties(Read<TMetaServerDescriptionProperties>(x)); });
    return r;
}

template<> std::unique_ptr<TPingResultInfo> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TPingResultInfo>();
    Field(v, "CreateDate", [&](const json &x) { r->CreateDate = AsDate(x); });
    return r;
}

template<> std::unique_ptr<TWorkflowExceptionDataData> Read(const json &v)
{
    return v.is_object() ? std::make_unique<TWorkflowExceptionDataData>() : nullptr;
}

template<> std::unique_ptr<TWorkflowExceptionData> Read(const json &v)
{
    if (!v.is_object())
        return nullptr;
    auto r = std::make_unique<TWorkflowExceptionData>();
    Field(v, "Message", [&](const json &x) { r->Message = AsText(x); });
    Field(v, "Details", [&](const json &x) { r->Details = AsText(x); });
    // Each member converts on its own: {"Code": 5000000000, "Severity": 2} reads Code 0 and
    // Severity 2.
    Field(v, "Code", [&](const json &x) { r->Code = AsInt(x); });
    Field(v, "Severity", [&](const json &x) { r->Severity = AsInt(x); });
    Field(v, "Data", [&](const json &x) { r->SetData(Read<TWorkflowExceptionDataData>(x)); });
    return r;
}

// Writing: value fields always, object and list fields only when assigned.

std::string Text(const QString &s)
{
    return U8(s);
}
std::string Date(TDateTime d)
{
    return U8(telemetry::UtcDateTimeText(d));
}

// Only declared, like Read; WriteList and Optional call it for the element or member type.
template<class T> TJson Write(const T &v);

// Empty slots are written as TJson(), the same value ToJsonValue gives for nullptr, so slot
// positions survive a round trip. A list with slots {a, empty} writes as a two-element array.
template<class T> TJson WriteList(const TOwningList<T> &list)
{
    TJson a = TJson::array();
    for (int i = 0; i < list.Count(); ++i)
        a.push_back(list.Items(i) ? Write(*list.Items(i)) : TJson());
    return a;
}

// A null pointer leaves the key out entirely instead of writing null. A non-null but empty object
// is still written, as in "Versions": {}.
template<class T> void Optional(TJson &o, const char *key, const T *value)
{
    if (value)
        o[key] = Write(*value);
}

template<> TJson Write(const TGatewayEndpointInfo &v)
{
    // Both keys are written even if they were never read, so a default instance writes Url as ""
    // and ExpirationDate as the text of date 0.
    return TJson {{"Url", Text(v.Url)}, {"ExpirationDate", Date(v.ExpirationDate)}};
}

template<> TJson Write(const TGatewayEndpointInfoList &v)
{
    return WriteList(v);
}

template<> TJson Write(const TGatewayRegisterTypeEndpointsInfoVersions &v)
{
    TJson o = TJson::object();
    Optional(o, "V1", v.V1());
    return o;
}

template<> TJson Write(const TGatewayRegisterTypeEndpointsInfo &v)
{
    // Versions is non-null on a fresh instance, so it appears as {} unless SetVersions(nullptr)
    // ran or the input carried a non-object "Versions".
    TJson o {{"RootCertificate", Text(v.RootCertificate)}};
    Optional(o, "Versions", v.Versions());
    return o;
}

template<> TJson Write(const TGatewayRegisterInfoTypes &v)
{
    TJson o = TJson::object();
    Optional(o, "Production", v.Production());
    Optional(o, "Files", v.Files());
    Optional(o, "Commands", v.Commands());
    Optional(o, "Telemetry", v.Telemetry());
    Optional(o, "Scoc", v.Scoc());
    Optional(o, "RepositoryFirmwares", v.RepositoryFirmwares());
    Optional(o, "SupportLogger", v.SupportLogger());
    return o;
}

template<> TJson Write(const TGatewayServiceRootCertificateInfo &v)
{
    return TJson {{"Certificate", Text(v.Certificate)}, {"Type", Text(v.Type)}};
}

template<> TJson Write(const TGatewayServiceRootCertificateInfoList &v)
{
    return WriteList(v);
}

template<> TJson Write(const TGatewayRegisterInfo &v)
{
    // A default-constructed TGatewayRegisterInfo writes all four keys, with "Types": {} and
    // "ServiceRootCertificates": [], because its constructor creates both.
    TJson o {{"Hash", Text(v.Hash)}, {"CreateDate", Date(v.CreateDate)}};
    Optional(o, "Types", v.Types());
    Optional(o, "ServiceRootCertificates", v.ServiceRootCertificates());
    return o;
}

template<> TJson Write(const TMetaServerDescriptionProperties &)
{
    return TJson::object();
}

template<> TJson Write(const TMetaServerDescription &v)
{
    TJson o = TJson::object();
    // Keys follow the flags, not the values: a value that was set and then unflagged is left out.
    if (v.ProductIdHasValue)
        o["ProductId"] = Text(v.ProductId());
    if (v.ProductVersionHasValue)
        o["ProductVersion"] = Text(v.ProductVersion());
    if (v.ProductBuildVersionHasValue)
        o["ProductBuildVersion"] = Text(v.ProductBuildVersion());
    if (v.InstallationNameHasValue)
        o["InstallationName"] = Text(v.InstallationName());
    if (v.InstallationIdHasValue)
        o["InstallationId"] = Text(v.InstallationId());
    if (v.DateTimeHasValue)
        o["DateTime"] = Date(v.DateTime());
    Optional(o, "Properties", v.Properties());
    return o;
}

template<> TJson Write(const TPingResultInfo &v)
{
    return TJson {{"CreateDate", Date(v.CreateDate)}};
}

template<> TJson Write(const TWorkflowExceptionDataData &)
{
    return TJson::object();
}

template<> TJson Write(const TWorkflowExceptionData &v)
{
    // Value fields are written whatever their defaults, so a missing "Code" on input comes back as
    // "Code": 0.
    TJson o {{"Message", Text(v.Message)}, {"Details", Text(v.Details)}, {"Code", v.Code}, {"Severity", v.Severity}};
    Optional(o, "Data", v.Data());
    return o;
}

} // namespace

template<class T> std::unique_ptr<T> TJsonConverter::FromJsonValue(const nlohmann::json &value)
{
    return Read<T>(value);
}

// The text is converted to UTF-8 before parsing. A discarded parse and a parsed value of the wrong
// JSON type both give nullptr, so the caller cannot tell them apart.
template<class T> std::unique_ptr<T> TJsonConverter::FromJson(const QString &text, TInputBound bound)
{
    const json parsed = ReadPlainJsonOrDiscarded(text.toUtf8(), bound);
    if (parsed.is_discarded())
        return nullptr;
    return Read<T>(parsed);
}

template<class T> TJson TJsonConverter::ToJsonValue(const T *value)
{
    return value ? Write(*value) : TJson();
}

template<class T> QString TJsonConverter::ToJson(const T *value)
{
    // TJsonForm::Utf8 asks for UTF-8 text, which QString::fromStdString decodes as UTF-8.
    return QString::fromStdString(WriteJson(ToJsonValue(value), TJsonForm::Utf8));
}

// The member templates are defined in this file, so every type that other files use needs its
// explicit instantiation here; a call for an unlisted type fails at link time.
#define TESSARO_OSTREL_CONVERTER(T)                                                                                    \
    template std::unique_ptr<T> TJsonConverter::FromJsonValue<T>(const nlohmann::json &);                              \
    template std::unique_ptr<T> TJsonConverter::FromJson<T>(const QString &, TInputBound);                             \
    template TJson TJsonConverter::ToJsonValue<T>(const T *);                                                          \
    template QString TJsonConverter::ToJson<T>(const T *);
// One line per data type, lists included; adding a type needs a line here as well as its Read and
// Write.
TESSARO_OSTREL_CONVERTER(TGatewayEndpointInfo)
TESSARO_OSTREL_CONVERTER(TGatewayEndpointInfoList)
TESSARO_OSTREL_CONVERTER(TGatewayRegisterTypeEndpointsInfoVersions)
TESSARO_OSTREL_CONVERTER(TGatewayRegisterTypeEndpointsInfo)
TESSARO_OSTREL_CONVERTER(TGatewayRegisterInfoTypes)
TESSARO_OSTREL_CONVERTER(TGatewayServiceRootCertificateInfo)
TESSARO_OSTREL_CONVERTER(TGatewayServiceRootCertificateInfoList)
TESSARO_OSTREL_CONVERTER(TGatewayRegisterInfo)
TESSARO_OSTREL_CONVERTER(TMetaServerDescriptionProperties)
TESSARO_OSTREL_CONVERTER(TMetaServerDescription)
TESSARO_OSTREL_CONVERTER(TPingResultInfo)
TESSARO_OSTREL_CONVERTER(TWorkflowExceptionDataData)
TESSARO_OSTREL_CONVERTER(TWorkflowExceptionData)
#undef TESSARO_OSTREL_CONVERTER

} // namespace tessaro::ostrel
