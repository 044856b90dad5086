/*
 * Plain data holders for the registry's answers, filled and written by the JSON converters. Nested
 * objects sit behind unique_ptr fields that have raw-pointer getters and Set methods, and every
 * such setter goes through detail::Replace. Strings, dates and integers are public fields, except
 * in TMetaServerDescription, where they are private and paired with public presence flags. Lists
 * are TOwningList instances that keep empty slots in order. Getters hand out non-owning pointers,
 * so a pointer taken before a replacing setter or before the owner's destruction no longer points
 * to a live object.
 */
#pragma once

#include "util/datetime.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// The endpoint registry's data types. Every object owns the objects and lists in its fields;
// a setter destroys the previous value unless it is handed the very same object.
namespace tessaro::ostrel {

namespace detail {
// Takes over value as the new content of field. The raw pointers are compared first to cover a
// caller passing back the object the field already owns, as in
// SetTypes(std::unique_ptr(info.Types())). In that case plain move assignment would delete the
// object the field still points to. When both are null, release does nothing and the field stays
// null.
template<class T> void Replace(std::unique_ptr<T> &field, std::unique_ptr<T> value)
{
    if (value.get() == field.get()) {
        (void)value.release(); // already ours: keep it, do not destroy it twice
        return;
    }
    // Move assignment stores the new pointer, then deletes the previous object. Passing nullptr
    // empties the field, and its getter then returns nullptr.
    field = std::move(value);
}
} // namespace detail

// An owning list whose slots may be empty (an array item that was not an object).
template<class T> class TOwningList
{
public:
    // Size as int, the same type Items takes as its index.
    int Count() const { return int(FItems.size()); }
    // Non-owning pointer to the slot's object, or nullptr for an empty slot. vector::at throws
    // std::out_of_range for an index past the end; a negative index converts to a huge size_t and
    // throws as well.
    T *Items(int index) const { return FItems.at(size_t(index)).get(); }
    // Appends at the end and accepts nullptr as an empty slot, so slot positions follow the order
    // of Add calls.
    void Add(std::unique_ptr<T> item) { FItems.push_back(std::move(item)); }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

class TGatewayEndpointInfo
{
public:
    QString Url;
    // Stays 0 unless a reader or caller assigns it.
    TDateTime ExpirationDate = 0;
};
using TGatewayEndpointInfoList = TOwningList<TGatewayEndpointInfo>;

// One optional list per version key; FV1 starts null because no constructor creates it.
class TGatewayRegisterTypeEndpointsInfoVersions
{
public:
    TGatewayEndpointInfoList *V1() const { return FV1.get(); }
    void SetV1(std::unique_ptr<TGatewayEndpointInfoList> value) { detail::Replace(FV1, std::move(value)); }

private:
    std::unique_ptr<TGatewayEndpointInfoList> FV1;
};

class TGatewayRegisterTypeEndpointsInfo
{
public:
    // Creates Versions as an empty object, so Versions() is non-null until SetVersions replaces
    // it.
    TGatewayRegisterTypeEndpointsInfo();
    QString RootCertificate;
    TGatewayRegisterTypeEndpointsInfoVersions *Versions() const { return FVersions.get(); }
    void SetVersions(std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions> value)
    {
        detail::Replace(FVersions, std::move(value));
    }

private:
    std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions> FVersions;
};

// Seven named entries of one type, all null after construction; each getter returns nullptr until
// its setter stores an object.
class TGatewayRegisterInfoTypes
{
public:
    using TEntry = TGatewayRegisterTypeEndpointsInfo;
    TEntry *Production() const { return FProduction.get(); }
    TEntry *Files() const { return FFiles.get(); }
    TEntry *Commands() const { return FCommands.get(); }
    TEntry *Telemetry() const { return FTelemetry.get(); }
    TEntry *Scoc() const { return FScoc.get(); }
    TEntry *RepositoryFirmwares() const { return FRepositoryFirmwares.get(); }
    TEntry *SupportLogger() const { return FSupportLogger.get(); }
    void SetProduction(std::unique_ptr<TEntry> v) { detail::Replace(FProduction, std::move(v)); }
    void SetFiles(std::unique_ptr<TEntry> v) { detail::Replace(FFiles, std::move(v)); }
    void SetCommands(std::unique_ptr<TEntry> v) { detail::Replace(FCommands, std::move(v)); }
    void SetTelemetry(std::unique_ptr<TEntry> v) { detail::Replace(FTelemetry, std::move(v)); }
    void SetScoc(std::unique_ptr<TEntry> v) { detail::Replace(FScoc, std::move(v)); }
    void SetRepositoryFirmwares(std::unique_ptr<TEntry> v) { detail::Replace(FRepositoryFirmwares, std::move(v)); }
    void SetSupportLogger(std::unique_ptr<TEntry> v) { detail::Replace(FSupportLogger, std::move(v)); }

private:
    std::unique_ptr<TEntry> FProduction, FFiles, FCommands, FTelemetry, FScoc, FRepositoryFirmwares, FSupportLogger;
};

class TGatewayServiceRootCertificateInfo
{
public:
    QString Certificate;
    QString Type;
};
using TGatewayServiceRootCertificateInfoList = TOwningList<TGatewayServiceRootCertificateInfo>;

class TGatewayRegisterInfo
{
public:
    // Creates Types and ServiceRootCertificates as empty objects, so their getters are non-null on
    // a fresh instance.
    TGatewayRegisterInfo();
    QString Hash;
    TDateTime CreateDate = 0;
    TGatewayRegisterInfoTypes *Types() const { return FTypes.get(); }
    TGatewayServiceRootCertificateInfoList *ServiceRootCertificates() const { return FServiceRootCertificates.get(); }
    void SetTypes(std::unique_ptr<TGatewayRegisterInfoTypes> v) { detail::Replace(FTypes, std::move(v)); }
    void SetServiceRootCertificates(std::unique_ptr<TGatewayServiceRootCertificateInfoList> v)
    {
        detail::Replace(FServiceRootCertificates, std::move(v));
    }

private:
    std::unique_ptr<TGatewayRegisterInfoTypes> FTypes;
    std::unique_ptr<TGatewayServiceRootCertificateInfoList> FServiceRootCertificates;
};

// Stands for a JSON object whose content is not kept.
class TMetaServerDescriptionProperties
{
};

// Each value field has a flag telling whether it was given; setting a value sets its flag.
class TMetaServerDescription
{
public:
    // Getters return the stored value whatever its flag says; the flags matter only to code that
    // checks them, such as the JSON writer.
    const QString &ProductId() const { return FProductId; }
    const QString &ProductVersion() const { return FProductVersion; }
    const QString &ProductBuildVersion() const { return FProductBuildVersion; }
    const QString &InstallationName() const { return FInstallationName; }
    const QString &InstallationId() const { return FInstallationId; }
    TDateTime DateTime() const { return FDateTime; }
    TMetaServerDescriptionProperties *Properties() const { return FProperties.get(); }

    // The comma operator runs both assignments in one statement. The flag is raised even when v is
    // empty, so an empty string still counts as given.
    void SetProductId(const QString &v) { FProductId = v, ProductIdHasValue = true; }
    void SetProductVersion(const QString &v) { FProductVersion = v, ProductVersionHasValue = true; }
    void SetProductBuildVersion(const QString &v) { FProductBuildVersion = v, ProductBuildVersionHasValue = true; }
    void SetInstallationName(const QString &v) { FInstallationName = v, InstallationNameHasValue = true; }
    void SetInstallationId(const QString &v) { FInstallationId = v, InstallationIdHasValue = true; }
    void SetDateTime(TDateTime v) { FDateTime = v, DateTimeHasValue = true; }
    // Properties has no flag; a non-null pointer is what marks it as given.
    void SetProperties(std::unique_ptr<TMetaServerDescriptionProperties> v)
    {
        detail::Replace(FProperties, std::move(v));
    }

    // Public, so a caller can clear a flag to drop the field from written JSON without touching
    // the stored value.
    bool ProductIdHasValue = false;
    bool ProductVersionHasValue = false;
    bool ProductBuildVersionHasValue = false;
    bool InstallationNameHasValue = false;
    bool InstallationIdHasValue = false;
    bool DateTimeHasValue = false;

private:
    QString FProductId, FProductVersion, FProductBuildVersion, FInstallationName, FInstallationId;
    TDateTime FDateTime = 0;
    std::unique_ptr<TMetaServerDescriptionProperties> FProperties;
};

class TPingResultInfo
{
public:
    TDateTime CreateDate = 0;
};

// As TMetaServerDescriptionProperties.
class TWorkflowExceptionDataData
{
};

// Error payload whose value fields have no presence flags, so a missing Code and an explicit 0
// look the same after reading.
class TWorkflowExceptionData
{
public:
    QString Message;
    QString Details;
    int32_t Code = 0;
    int32_t Severity = 0;
    TWorkflowExceptionDataData *Data() const { return FData.get(); }
    void SetData(std::unique_ptr<TWorkflowExceptionDataData> v) { detail::Replace(FData, std::move(v)); }

private:
    std::unique_ptr<TWorkflowExceptionDataData> FData;
};

} // namespace tessaro::ostrel
