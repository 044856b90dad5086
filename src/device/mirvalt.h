#pragma once

#include "device/mirvaltmethods.h"
#include "util/datetime.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace tessaro {

class ILog;

// The properties of the fiscal-register driver: callers set inputs, call a method without
// arguments, test its result code (0 = success) and read outputs.
struct TMirvaltProperties
{
    // Logical devices
    int LDCount = 0;
    int LDNumber = 0;

    // Access
    int Password = 0;
    int SysAdminPassword = 30;

    // Result of the last call
    int ResultCode = 0;
    QString ResultCodeDescription;
    QString DriverVersion;

    // Status and identity
    QString ECRSoftVersion;
    int ECRBuild = 0;
    TDateTime ECRSoftDate = 0;
    int ECRMode = 0;
    QString ECRModeDescription;
    QString SerialNumber;
    QString LoaderVersion;

    // Tables
    int TableNumber = 0;
    int RowNumber = 0;
    int FieldNumber = 0;
    QString TableName;
    QString FieldName;
    int FieldSize = 0;
    bool FieldType = false; // true: a text field
    int MINValueOfField = 0;
    int MAXValueOfField = 0;
    int ValueOfFieldInteger = 0;
    QString ValueOfFieldString;

    // Model parameters
    int ModelParamNumber = 0;
    QVariant ModelParamValue;

    // Firmware update through the driver (XModem)
    int UpdateFirmwareMethod = 0;
    QString FileName;

    // Date and time
    TDateTime Date = 0;
    TDateTime Time = 0;

    // Raw exchange
    int BinaryConversion = 0;
    QString TransferBytes;

    // Printing
    QString StringForPrinting;
    int FontType = 0;
    int PrintWidth = 0;
    int CharWidth = 0;
    bool PointPosition = true;

    // Fiscal-storage tags
    int TagNumber = 0;
    int TagType = 0;
    int TagValueInt = 0;
    QString TagValueStr;
    TDateTime TagValueDateTime = 0;
};

// Result codes the program relies on.
namespace MirvaltCode {
inline constexpr int Ok = 0;
inline constexpr int NoSuchTable = 93; // GetTableStruct
inline constexpr int NotInitialised116 = 116; // ReadSerialNumber after a flash
inline constexpr int NotInitialised120 = 120;
inline constexpr int NotInitialised121 = 121;
inline constexpr int ResetRetry = 147; // ResetSettings: call once more
inline constexpr int PrinterBusy80 = 80; // printing: try again
inline constexpr int PrinterBusy75 = 75;
} // namespace MirvaltCode

// The driver's methods. Each reads its inputs from and writes its outputs to the properties,
// sets ResultCode and ResultCodeDescription, and returns ResultCode.
class IMirvalt49
{
public:
    virtual ~IMirvalt49() = default;

    virtual int GetCountLD() = 0;
    virtual int SetActiveLD() = 0;
    virtual int ShowProperties() = 0;

    virtual int GetECRStatus() = 0;
    virtual int ReadLoaderVersion() = 0;
    virtual int ReadSerialNumber() = 0;

    virtual int GetTableStruct() = 0;
    virtual int ReadTable() = 0;
    virtual int WriteTable() = 0;
    virtual int ReadModelParamValue() = 0;

    virtual int SetDFUMode() = 0;
    virtual int UpdateFirmware() = 0;
    // Polled while a transfer runs: 1 = still running. Each poll lets the transfer advance.
    virtual int UpdateFirmwareStatus() = 0;
    virtual QString UpdateFirmwareStatusMessage() = 0;

    virtual int ResetSettings() = 0;
    virtual int SetDate() = 0;
    virtual int ConfirmDate() = 0;
    virtual int SetTime() = 0;

    virtual int ExchangeBytes() = 0;

    virtual int PrintStringWithWrap() = 0;
    virtual int PrintStringWithFont() = 0;
    virtual int GetFontMetrics() = 0;

    virtual int FNAddTag() = 0;
    virtual int FNSendTag() = 0;
    virtual int FNSendTagOperation() = 0;
    virtual int FNBeginSTLVTag() = 0;
    virtual int FNSendSTLVTag() = 0;
    virtual int FNSendSTLVTagOperation() = 0;
};

// Where a TMirvalt's calls go: the virtual register here, a COM component on Windows.
// A backend reads and writes the properties of the TMirvalt it serves.
class IMirvaltBackend
{
public:
    virtual ~IMirvaltBackend() = default;
    // Runs the method against props; sets props.ResultCode/ResultCodeDescription and returns the
    // code.
    virtual int Call(TMirvaltMethod method, TMirvaltProperties &props) = 0;
    virtual int UpdateFirmwareStatus(TMirvaltProperties &props) = 0;
    virtual QString UpdateFirmwareStatusMessage(TMirvaltProperties &props) = 0;
};

// The driver control: properties as public members, methods that go to the backend.
class TMirvalt : public IMirvalt49, public TMirvaltProperties
{
public:
    // Raises Exception when backend is missing.
    explicit TMirvalt(std::unique_ptr<IMirvaltBackend> backend);
    ~TMirvalt() override;

    int GetCountLD() override { return Run(TMirvaltMethod::GetCountLD); }
    int SetActiveLD() override { return Run(TMirvaltMethod::SetActiveLD); }
    int ShowProperties() override { return Run(TMirvaltMethod::ShowProperties); }
    int GetECRStatus() override { return Run(TMirvaltMethod::GetECRStatus); }
    int ReadLoaderVersion() override { return Run(TMirvaltMethod::ReadLoaderVersion); }
    int ReadSerialNumber() override { return Run(TMirvaltMethod::ReadSerialNumber); }
    int GetTableStruct() override { return Run(TMirvaltMethod::GetTableStruct); }
    int ReadTable() override { return Run(TMirvaltMethod::ReadTable); }
    int WriteTable() override { return Run(TMirvaltMethod::WriteTable); }
    int ReadModelParamValue() override { return Run(TMirvaltMethod::ReadModelParamValue); }
    int SetDFUMode() override { return Run(TMirvaltMethod::SetDFUMode); }
    int UpdateFirmware() override { return Run(TMirvaltMethod::UpdateFirmware); }
    int UpdateFirmwareStatus() override;
    QString UpdateFirmwareStatusMessage() override;
    int ResetSettings() override { return Run(TMirvaltMethod::ResetSettings); }
    int SetDate() override { return Run(TMirvaltMethod::SetDate); }
    int ConfirmDate() override { return Run(TMirvaltMethod::ConfirmDate); }
    int SetTime() override { return Run(TMirvaltMethod::SetTime); }
    int ExchangeBytes() override { return Run(TMirvaltMethod::ExchangeBytes); }
    int PrintStringWithWrap() override { return Run(TMirvaltMethod::PrintStringWithWrap); }
    int PrintStringWithFont() override { return Run(TMirvaltMethod::PrintStringWithFont); }
    int GetFontMetrics() override { return Run(TMirvaltMethod::GetFontMetrics); }
    int FNAddTag() override { return Run(TMirvaltMethod::FNAddTag); }
    int FNSendTag() override { return Run(TMirvaltMethod::FNSendTag); }
    int FNSendTagOperation() override { return Run(TMirvaltMethod::FNSendTagOperation); }
    int FNBeginSTLVTag() override { return Run(TMirvaltMethod::FNBeginSTLVTag); }
    int FNSendSTLVTag() override { return Run(TMirvaltMethod::FNSendSTLVTag); }
    int FNSendSTLVTagOperation() override { return Run(TMirvaltMethod::FNSendSTLVTagOperation); }

    IMirvaltBackend &Backend() { return *FBackend; }
    // Where a call that fails is written with its method and code; nullptr: nowhere.
    void SetLog(ILog *log) { FLog = log; }

private:
    int Run(TMirvaltMethod method);
    std::unique_ptr<IMirvaltBackend> FBackend;
    ILog *FLog = nullptr;
};

// Makes the backend of this platform's driver (the virtual register here); the entry point that
// builds the driver host chooses it, tests give their own.
using TMirvaltBackendFactory = std::function<std::unique_ptr<IMirvaltBackend>()>;

} // namespace tessaro
