/*
 * Declares TJsonConverter, the single entry point between the registry's JSON and its data types.
 * Its four member templates cover both directions at two levels. FromJsonValue and ToJsonValue
 * work on parsed JSON values, while FromJson and ToJson work on text and wrap the value forms. The
 * named static methods below forward to these templates with the type fixed, one group of four per
 * data type, so calls read without template arguments. Ownership of every object that is read
 * passes to the caller through unique_ptr, while writing only borrows the object.
 */
#pragma once

#include "util/jsonread.h"

#include "ostreldtos.h"
#include "util/jsonwriter.h"

#include <nlohmann/json.hpp>

// JSON converters of the registry's data types. The program only reads; writing is kept for
// completeness of the service's types (dates go out in UTC with "Z").
namespace tessaro::ostrel {

// Static only. The templates are defined and explicitly instantiated in ostreljson.cpp, so T must
// be one of the thirteen data types listed there.
class TJsonConverter
{
public:
    // A value that is not a JSON object (an array for the lists) gives nullptr. Keys are
    // matched exactly; an absent key leaves the field as the constructor set it.
    template<class T> static std::unique_ptr<T> FromJsonValue(const nlohmann::json &value);
    // Text that is not valid JSON, or longer than the bound, gives nullptr.
    template<class T>
    static std::unique_ptr<T> FromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer);
    // nullptr gives null.
    template<class T> static TJson ToJsonValue(const T *value);
    // Renders ToJsonValue(value) as UTF-8 text, so nullptr gives the text of a JSON null.
    template<class T> static QString ToJson(const T *value);

    // TGatewayEndpointInfo reads "Url" and "ExpirationDate". The input {} reads to an empty Url
    // and ExpirationDate 0, and ToJsonValue of that object still carries both keys.
    static std::unique_ptr<TGatewayEndpointInfo> TGatewayEndpointInfoFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayEndpointInfo>(v);
    }
    static std::unique_ptr<TGatewayEndpointInfo>
    TGatewayEndpointInfoFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayEndpointInfo>(text, bound);
    }
    static TJson TGatewayEndpointInfoToJsonValue(const TGatewayEndpointInfo *v) { return ToJsonValue(v); }
    static QString TGatewayEndpointInfoToJson(const TGatewayEndpointInfo *v) { return ToJson(v); }
    // FromJsonValue wants an array for the endpoint list, so {} gives nullptr while [] gives an
    // empty list with Count 0. A null item in the array becomes an empty slot and is written back
    // as null.
    static std::unique_ptr<TGatewayEndpointInfoList> TGatewayEndpointInfoListFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayEndpointInfoList>(v);
    }
    static std::unique_ptr<TGatewayEndpointInfoList>
    TGatewayEndpointInfoListFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayEndpointInfoList>(text, bound);
    }
    static TJson TGatewayEndpointInfoListToJsonValue(const TGatewayEndpointInfoList *v) { return ToJsonValue(v); }
    static QString TGatewayEndpointInfoListToJson(const TGatewayEndpointInfoList *v) { return ToJson(v); }
    // Versions reads only "V1". A new instance has V1 null, so {} writes back as {}. So does
    // {"V1": "x"}, because a non-array V1 reads as nullptr.
    static std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions>
    TGatewayRegisterTypeEndpointsInfoVersionsFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayRegisterTypeEndpointsInfoVersions>(v);
    }
    static std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions>
    TGatewayRegisterTypeEndpointsInfoVersionsFromJson(const QString &text,
                                                      TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayRegisterTypeEndpointsInfoVersions>(text, bound);
    }
    static TJson
    TGatewayRegisterTypeEndpointsInfoVersionsToJsonValue(const TGatewayRegisterTypeEndpointsInfoVersions *v)
    {
        return ToJsonValue(v);
    }
    static QString TGatewayRegisterTypeEndpointsInfoVersionsToJson(const TGatewayRegisterTypeEndpointsInfoVersions *v)
    {
        return ToJson(v);
    }
    // The text {"RootCertificate": "c"} reads to an entry whose Versions is the empty object from
    // the constructor, so writing gives both "RootCertificate" and "Versions": {}.
    static std::unique_ptr<TGatewayRegisterTypeEndpointsInfo>
    TGatewayRegisterTypeEndpointsInfoFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayRegisterTypeEndpointsInfo>(v);
    }
    static std::unique_ptr<TGatewayRegisterTypeEndpointsInfo>
    TGatewayRegisterTypeEndpointsInfoFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayRegisterTypeEndpointsInfo>(text, bound);
    }
    static TJson TGatewayRegisterTypeEndpointsInfoToJsonValue(const TGatewayRegisterTypeEndpointsInfo *v)
    {
        return ToJsonValue(v);
    }
    static QString TGatewayRegisterTypeEndpointsInfoToJson(const TGatewayRegisterTypeEndpointsInfo *v)
    {
        return ToJson(v);
    }
    // Types has seven optional keys, each read only when present. An absent key and a key holding
    // a non-object both leave the entry null and keep it out of written JSON.
    static std::unique_ptr<TGatewayRegisterInfoTypes> TGatewayRegisterInfoTypesFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayRegisterInfoTypes>(v);
    }
    static std::unique_ptr<TGatewayRegisterInfoTypes>
    TGatewayRegisterInfoTypesFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayRegisterInfoTypes>(text, bound);
    }
    static TJson TGatewayRegisterInfoTypesToJsonValue(const TGatewayRegisterInfoTypes *v) { return ToJsonValue(v); }
    static QString TGatewayRegisterInfoTypesToJson(const TGatewayRegisterInfoTypes *v) { return ToJson(v); }
    // "Certificate" and "Type" are strings; non-strings read as empty, and both keys are always
    // written.
    static std::unique_ptr<TGatewayServiceRootCertificateInfo>
    TGatewayServiceRootCertificateInfoFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayServiceRootCertificateInfo>(v);
    }
    static std::unique_ptr<TGatewayServiceRootCertificateInfo>
    TGatewayServiceRootCertificateInfoFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayServiceRootCertificateInfo>(text, bound);
    }
    static TJson TGatewayServiceRootCertificateInfoToJsonValue(const TGatewayServiceRootCertificateInfo *v)
    {
        return ToJsonValue(v);
    }
    static QString TGatewayServiceRootCertificateInfoToJson(const TGatewayServiceRootCertificateInfo *v)
    {
        return ToJson(v);
    }
    // The certificate list follows the same array rules as the endpoint list, and Count equals the
    // array length whatever its items are.
    static std::unique_ptr<TGatewayServiceRootCertificateInfoList>
    TGatewayServiceRootCertificateInfoListFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayServiceRootCertificateInfoList>(v);
    }
    static std::unique_ptr<TGatewayServiceRootCertificateInfoList>
    TGatewayServiceRootCertificateInfoListFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayServiceRootCertificateInfoList>(text, bound);
    }
    static TJson TGatewayServiceRootCertificateInfoListToJsonValue(const TGatewayServiceRootCertificateInfoList *v)
    {
        return ToJsonValue(v);
    }
    static QString TGatewayServiceRootCertificateInfoListToJson(const TGatewayServiceRootCertificateInfoList *v)
    {
        return ToJson(v);
    }
    // Register info is the top-level answer. {"Hash": "h"} gives CreateDate 0, an empty Types and
    // an empty certificate list, and all four appear when written back.
    static std::unique_ptr<TGatewayRegisterInfo> TGatewayRegisterInfoFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TGatewayRegisterInfo>(v);
    }
    static std::unique_ptr<TGatewayRegisterInfo>
    TGatewayRegisterInfoFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TGatewayRegisterInfo>(text, bound);
    }
    static TJson TGatewayRegisterInfoToJsonValue(const TGatewayRegisterInfo *v) { return ToJsonValue(v); }
    static QString TGatewayRegisterInfoToJson(const TGatewayRegisterInfo *v) { return ToJson(v); }
    // Any JSON object, however full, reads as an empty Properties instance and writes as {}; a
    // string or an array gives nullptr.
    static std::unique_ptr<TMetaServerDescriptionProperties>
    TMetaServerDescriptionPropertiesFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TMetaServerDescriptionProperties>(v);
    }
    static std::unique_ptr<TMetaServerDescriptionProperties>
    TMetaServerDescriptionPropertiesFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TMetaServerDescriptionProperties>(text, bound);
    }
    static TJson TMetaServerDescriptionPropertiesToJsonValue(const TMetaServerDescriptionProperties *v)
    {
        return ToJsonValue(v);
    }
    static QString TMetaServerDescriptionPropertiesToJson(const TMetaServerDescriptionProperties *v)
    {
        return ToJson(v);
    }
    // For the server description, only keys present in the input are written back, so a round trip
    // keeps absent members absent, unlike the types without presence flags.
    static std::unique_ptr<TMetaServerDescription> TMetaServerDescriptionFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TMetaServerDescription>(v);
    }
    static std::unique_ptr<TMetaServerDescription>
    TMetaServerDescriptionFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TMetaServerDescription>(text, bound);
    }
    static TJson TMetaServerDescriptionToJsonValue(const TMetaServerDescription *v) { return ToJsonValue(v); }
    static QString TMetaServerDescriptionToJson(const TMetaServerDescription *v) { return ToJson(v); }
    // The ping result has one "CreateDate" member, read through AsDate and always written.
    static std::unique_ptr<TPingResultInfo> TPingResultInfoFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TPingResultInfo>(v);
    }
    static std::unique_ptr<TPingResultInfo> TPingResultInfoFromJson(const QString &text,
                                                                    TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TPingResultInfo>(text, bound);
    }
    static TJson TPingResultInfoToJsonValue(const TPingResultInfo *v) { return ToJsonValue(v); }
    static QString TPingResultInfoToJson(const TPingResultInfo *v) { return ToJson(v); }
    // The error payload's data is kept only as the fact that an object was there, as with
    // Properties.
    static std::unique_ptr<TWorkflowExceptionDataData> TWorkflowExceptionDataDataFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TWorkflowExceptionDataData>(v);
    }
    static std::unique_ptr<TWorkflowExceptionDataData>
    TWorkflowExceptionDataDataFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TWorkflowExceptionDataData>(text, bound);
    }
    static TJson TWorkflowExceptionDataDataToJsonValue(const TWorkflowExceptionDataData *v) { return ToJsonValue(v); }
    static QString TWorkflowExceptionDataDataToJson(const TWorkflowExceptionDataData *v) { return ToJson(v); }
    // The error payload reads Message and Details as strings, Code and Severity as 32-bit integers
    // that fall back to 0, and Data only when it is an object.
    static std::unique_ptr<TWorkflowExceptionData> TWorkflowExceptionDataFromJsonValue(const nlohmann::json &v)
    {
        return FromJsonValue<TWorkflowExceptionData>(v);
    }
    static std::unique_ptr<TWorkflowExceptionData>
    TWorkflowExceptionDataFromJson(const QString &text, TInputBound bound = TInputKind::ServiceAnswer)
    {
        return FromJson<TWorkflowExceptionData>(text, bound);
    }
    static TJson TWorkflowExceptionDataToJsonValue(const TWorkflowExceptionData *v) { return ToJsonValue(v); }
    static QString TWorkflowExceptionDataToJson(const TWorkflowExceptionData *v) { return ToJson(v); }
};

} // namespace tessaro::ostrel
