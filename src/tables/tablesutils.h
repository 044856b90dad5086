#pragma once

#include "util/uiport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tessaro {

class TMirvalt;

// One device table.
struct TTableInfo
{
    qint32 Number = 0;
    QByteArray TableName; // ANSI code page, at most 255 characters
    qint32 RowCount = 0;
    qint32 ColCount = 0;
};

// One table cell as the backup holds it.
struct TFieldRec
{
    qint32 Table = 0;
    qint32 Row = 0;
    qint32 Number = 0;
    QString Name;
    qint32 Size = 0;
    qint32 FieldType = 0; // 0 = integer field, 1 = text field
    qint64 MinValue = 0; // the driver's limits taken as unsigned 32-bit numbers
    qint64 MaxValue = 0;
    QByteArray StringValue; // ANSI code page, at most 255 characters
    qint32 IntValue = 0; // integer fields only
};

using TTablesInfo = std::vector<TTableInfo>;
using TFieldsData = std::vector<TFieldRec>;

// Bound callbacks through which the table operations drive their progress window.
using TShowProgressNotify = std::function<void(QObject *Sender, const QString &AParams)>;
using TProgressNotify = std::function<void(QObject *Sender, const QString &AParams)>;

// Cells that verification never fails on.
struct TBypassValue
{
    qint32 t = 0; // table
    qint32 f = 0; // field
    qint32 r = 0; // row
};
using TBypassValues = std::vector<TBypassValue>;

// The first mismatch the last failed verification found.
struct TVerifyError
{
    QByteArray TableName; // ANSI, at most 255 characters
    qint32 Table = 0;
    qint32 Number = 0;
    qint32 Row = 0;
    bool IsInt = false;
    QByteArray FileStr; // ANSI, at most 255 characters
    qint32 FileInt = 0;
    QByteArray TableStr; // ANSI, at most 255 characters
    qint32 TableInt = 0;
};

// Kept between verifications for the report; empty at program start.
extern TVerifyError LastVerifyError;
// Back to the program-start state (empty names, zeros).
void ResetLastVerifyError();

// The device's settings tables: read cell by cell into tables.json, written back from it and
// compared with it. The object is the sender of its progress notifications.
class TECRTables : public QObject
{
public:
    // Without a driver the process-wide one is used. Reads the serial and prepares the folder
    // of the backup file.
    explicit TECRTables(TMirvalt *ADriver = nullptr);
    ~TECRTables() override;

    const QString &FileName() const { return FFileName; }
    const QString &Serial() const { return FSerial; }

    // Reads the device (once per object), writes the backup file and returns its text.
    QString TablesData();
    // Restores the device from the text; an empty text restores from the backup file.
    void SetTablesData(const QString &AValue);

    int TablesCount();
    int DataCount();
    int LoadedDataCount() const { return int(FFieldsData.size()); }
    const TTablesInfo &TablesInfo() const { return FTablesInfo; }
    const TFieldsData &FieldsData() const { return FFieldsData; }

    void SetOnShowProgress(TShowProgressNotify AValue) { FShowProgress = std::move(AValue); }
    void SetOnProgress(TProgressNotify AValue) { FProgress = std::move(AValue); }
    void SetOnHideProgress(TShowProgressNotify AValue) { FHideProgress = std::move(AValue); }

    // True when every cell of the backup file matches the device.
    bool Verify();

    void ReadTablesInfo();
    void ReadTablesData();
    void RestoreFromText(const QString &AText);
    void RefreshSerial();
    // The progress window's description for an operation with this caption.
    QString MakeProgressForm(const QString &ATitle);
    // Puts the driver's last error to the user; true to go on.
    bool AskContinue();

private:
    TShowProgressNotify FShowProgress;
    TShowProgressNotify FHideProgress;
    TProgressNotify FProgress;
    QString FFileName;
    TMirvalt *FDriver = nullptr; // not owned
    TTablesInfo FTablesInfo;
    int FDataCount = -1;
    TFieldsData FFieldsData;
    QString FSerial;
    std::unique_ptr<IVisualLog> FVLog;
    // The list and the cells are read from the device at most once per object.
    bool FTablesInfoRead = false;
    bool FTablesDataRead = false;

    QString TableNameOf(int number) const;
    void ShowProgress(const QString &title);
    void HideProgress();
    // One cell of the backup file done: the progress update restore and verify send.
    void CellProgress(int table, const QString &fieldName, int &count);
};

// The entry points of the update workflow. Each uses a fresh table object on the process-wide
// driver and a fresh progress window, and releases both before returning.
// Reads and saves the tables; errors reach the caller.
QString SaveTables();
// Restores from the backup file; an error is shown in a message box.
void RestoreTables();
// Compares the device with the backup file; an error is shown and gives false.
bool VerifyTables();
// The report of LastVerifyError.
QString VerifyErrorText();

} // namespace tessaro
