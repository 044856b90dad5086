#pragma once

#include "device/devicecontext.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/uiport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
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

// One element of a backup's "fields", checked.
struct TBackupCell
{
    qint32 Table = 0;
    qint32 Row = 0;
    qint32 Number = 0;
    QString Name;
    qint32 FieldType = 0; // 0 or 1
    qint32 IntValue = 0; // integer fields
    QString StrValue; // text fields
};

// A backup file read whole and checked, with where it came from.
struct TBackup
{
    QString Source; // the file, for messages
    QString Serial;
    std::vector<TBackupCell> Cells;
};

// Reads and checks a whole backup: its size against the settings' "Limits/BackupMaxBytes" before
// reading, then the parse, "ecrSerial", "fields" and every element's members, types and ranges.
// Raises ETablesError naming the file and the fault, EInOutError when it cannot be read.
TBackup ReadBackupFile(const QString &path, const TProgramSettings &settings);
TBackup ParseBackup(const QByteArray &bytes, const QString &source, TInputBound bound);

// A table operation that did not fully succeed: an incomplete read, a backup that cannot be used,
// cells a restore could not write. The message says what and where.
class ETablesError : public Exception
{
public:
    using Exception::Exception;
};

// The device's settings tables: read cell by cell into tables.json, written back from it and
// compared with it. The object is the sender of its progress notifications.
class TECRTables : public QObject
{
public:
    // Reads the serial and prepares the folder of the backup file: on the context's driver, or on
    // the given one (a driver no host made).
    explicit TECRTables(TDeviceContext &context);
    TECRTables(TContext &context, TMirvalt &driver);
    ~TECRTables() override;

    const QString &FileName() const { return FFileName; }
    const QString &Serial() const { return FSerial; }

    // Reads the device (once per object), writes the backup file and returns its text.
    QString TablesData();
    // Restores the device from the text; an empty text restores from the backup file.
    void SetTablesData(const QString &AValue);
    // Restores from a chosen backup file. With acceptOtherSerial a backup of another serial is
    // taken too (the user confirmed it for a device whose serial changed).
    void RestoreFromFile(const QString &path, bool acceptOtherSerial = false);

    int TablesCount();
    int DataCount();
    int LoadedDataCount() const { return int(FFieldsData.size()); }
    const TTablesInfo &TablesInfo() const { return FTablesInfo; }
    const TFieldsData &FieldsData() const { return FFieldsData; }

    void SetOnShowProgress(TShowProgressNotify AValue) { FShowProgress = std::move(AValue); }
    void SetOnProgress(TProgressNotify AValue) { FProgress = std::move(AValue); }
    void SetOnHideProgress(TShowProgressNotify AValue) { FHideProgress = std::move(AValue); }

    // True when every cell of the backup file matches the device; otherwise the first mismatch is
    // written into mismatch (members the mismatch does not concern keep their values).
    bool Verify(TVerifyError &mismatch);

    void ReadTablesInfo();
    void ReadTablesData();
    // Checks the whole text first and writes nothing from a damaged or foreign backup; raises
    // ETablesError listing every cell the device refused.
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
    IUserInterface &FUi;
    const TProgramSettings &FSettings;
    ILog &FLog;
    TMirvalt *FDriver = nullptr; // not owned
    TTablesInfo FTablesInfo;
    int FDataCount = -1;
    TFieldsData FFieldsData;
    QString FSerial;
    std::unique_ptr<IVisualLog> FVLog;
    // The list and the cells are read from the device at most once per object.
    bool FTablesInfoRead = false;
    bool FTablesDataRead = false;
    // What could not be read; a backup with any gap is not written.
    QStringList FGaps;
    bool FReadStopped = false;

    void RestoreBackup(const TBackup &backup, bool acceptOtherSerial);
    // Raises ETablesError, before anything is written, when a cell names a table the register
    // lacks, or a row or field beyond that table's size.
    void CheckBackupFits(const TBackup &backup, int password);
    void AddGap(const QString &what);

    QString TableNameOf(int number) const;
    void ShowProgress(const QString &title);
    void HideProgress();
    // One cell of the backup file done: the progress update restore and verify send.
    void CellProgress(int table, const QString &fieldName, int &count);
};

// The table operations as the update workflow and the terminal's tasks run them. Each uses a
// fresh table object on the context's driver and a fresh progress window, and releases both
// before returning.
class TTableOperations
{
public:
    explicit TTableOperations(TDeviceContext &context);

    // Each operation shows an error that ends it (through the one boundary) and says so in its
    // result; a silent abort shows nothing.

    // Reads and saves the tables: the text saved, or nothing after an error (shown in an error
    // box). An incomplete read leaves the backup file untouched.
    [[nodiscard]] std::optional<QString> Save();
    // Restores from the backup file, or from fromFile when given (a backup of another serial only
    // with acceptOtherSerial). An error is shown in a message box; false unless every cell is right.
    bool Restore(const QString &fromFile = QString(), bool acceptOtherSerial = false);
    // Compares the device with the backup file; an error is shown in a message box and gives false.
    bool Verify();
    // The report of the last mismatch; kept between verifications, empty until one fails.
    QString VerifyErrorText() const;
    const TVerifyError &LastVerifyError() const { return FLastVerifyError; }
    // The settings the operations read (the backup's size bound, the administrator password).
    const TProgramSettings &Settings() const { return FContext.Settings; }

private:
    template<typename Operation> auto RunWithProgress(Operation &&operation);

    TDeviceContext &FContext;
    TVerifyError FLastVerifyError;
};

// The serial a backup file was taken from, after the same checks a restore makes (size bound,
// parse, every element). Raises ETablesError or EInOutError.
QString BackupFileSerial(const QString &path, const TProgramSettings &settings);

// A backup taken before a flash stays pending until a restore from it succeeds: a copy beside
// tables.json that no later save rotates away.
void MarkBackupPending(const QString &tablesPath);
// The pending copy of this serial's backup, or empty when there is none.
QString PendingBackupFor(const QString &serial);
void ClearPendingBackup(const QString &serial);

} // namespace tessaro
