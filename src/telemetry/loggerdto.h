#pragma once

#include "util/datetime.h"
#include "util/jsonwriter.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

// The support logger's data types. Enumerations travel as their wire texts, never as numbers;
// the first value of each has the empty text.
namespace tessaro::logger {

enum TTessaroEventTypes {
    tevNone,
    tevFirmwareInstallResult,
    tevInstallResult,
    tevKkmDescription,
    tevLoaderInstallResult,
    tevStart,
    tevStop,
};

enum TLogEntryTypes {
    letNone,
    letTessaroEvent,
    letText,
};

enum TLogEntryLevels {
    lelNone,
    lelCritical,
    lelDebug,
    lelError,
    lelInformation,
    lelTrace,
    lelWarning,
};

std::string_view WireText(TTessaroEventTypes value);
std::string_view WireText(TLogEntryTypes value);
std::string_view WireText(TLogEntryLevels value);
// Unknown texts read as the first (empty) value.
TTessaroEventTypes TessaroEventTypeFromText(std::string_view text);
TLogEntryTypes LogEntryTypeFromText(std::string_view text);
TLogEntryLevels LogEntryLevelFromText(std::string_view text);

// Dates are local TDateTime values; "any" fields hold an arbitrary JSON value.
struct TBaseTessaroEvent
{
    TTessaroEventTypes _Type = tevNone;
};

struct TBaseLogEntryInfo
{
    TLogEntryTypes _Type = letNone;
    TLogEntryLevels Level = lelNone;
    TDateTime CreateDate = 0;
};

struct TBaseLogBatchInfo
{
    TDateTime CreateDate = 0;
    QString Version;
    QUuid Id;
    QUuid InstanceId;
    QUuid SessionId;
};

struct TLogBatchInfo : TBaseLogBatchInfo
{
    TJson Log;
};

struct TLogBatchSlimInfo : TBaseLogBatchInfo
{
    TJson Log;
};

struct TMetaServerDescription
{
    QUuid ProductId;
    QString ProductVersion;
    QString ProductBuildVersion;
    QString InstallationName;
    QUuid InstallationId;
    TDateTime DateTime = 0;
    TJson Properties;
};

struct TPingResultInfo
{
    TDateTime CreateDate = 0;
};

struct TWorkflowExceptionData
{
    QString Message;
    QString Details;
    int32_t Code = 0;
    int32_t Severity = 0;
    TJson Data;
};

// Records -> JSON objects with their keys in declaration order ("type" for _Type); dates in the
// local form with the zone offset, GUIDs as braced upper-case text.
TJson ToJson(const TBaseTessaroEvent &r);
TJson ToJson(const TBaseLogEntryInfo &r);
TJson ToJson(const TBaseLogBatchInfo &r);
TJson ToJson(const TLogBatchInfo &r);
TJson ToJson(const TLogBatchSlimInfo &r);
TJson ToJson(const TMetaServerDescription &r);
TJson ToJson(const TPingResultInfo &r);
TJson ToJson(const TWorkflowExceptionData &r);

// JSON -> records, tolerant: keys the record lacks are skipped, absent keys leave the field as
// it is, a value of the wrong kind reads as empty or zero.
void FromJson(const nlohmann::json &v, TMetaServerDescription &r);
void FromJson(const nlohmann::json &v, TPingResultInfo &r);
void FromJson(const nlohmann::json &v, TWorkflowExceptionData &r);

} // namespace tessaro::logger
