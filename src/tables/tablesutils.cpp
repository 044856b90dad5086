/*
 * Reads a register's settings tables through the driver into a JSON backup (tables.json), checks
 * backup files strictly, writes them back cell by cell, and compares them with the register.
 * TECRTables reads the table list once and then every cell once; each failed read becomes a gap,
 * and any gap stops the backup from being written. A restore first checks the serial and that
 * every cell exists in the register, and only then writes, skipping cells that already hold the
 * backed-up value. TTableOperations gives each operation a fresh table object and progress window
 * under one error boundary. The pending-copy functions keep the backup taken before a flash beside
 * tables.json until a restore from it succeeds.
 */
#include "tablesutils.h"

#include "device/adminpassword.h"
#include "device/mirvalt.h"
#include "device/untdriver.h"
#include "progresstexts.h"
#include "tablesfile.h"
#include "util/codepage.h"
#include "util/errorboundary.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/logport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {

namespace {

// The longest text, in ANSI bytes, that is saved or accepted back from a backup; ReadCell rejects
// any longer StrValue.
constexpr int MaxAnsiText = 255;

// Converts to the ANSI code page and keeps at most the first 255 bytes, so a 300-byte name keeps
// its first 255 bytes.
QByteArray AnsiCut(const QString &text)
{
    return ToAnsi(text).left(MaxAnsiText);
}

// Reads the driver's signed limit as an unsigned 32-bit number, so -1 becomes 4294967295. This is
// why MinValue and MaxValue are checked against 0..UINT32_MAX when read back.
qint64 AsUnsigned32(int value)
{
    return qint64(quint32(value));
}

constexpr int MaxTableNumber = 255; // table numbers are one byte on the wire
constexpr int MaxFieldNumber = 255;
// Row numbers are bounded to 65535 when a backup is read, though the register's own row count is
// only checked later, in CheckBackupFits.
constexpr int MaxRowNumber = 65535;
// How many unread places a failed save lists before it only counts the rest.
constexpr int ListedGaps = 20;

// Paths in messages use the platform's separators, so on Windows they show with backslashes.
QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Every damage report names the file and ends the parse with ETablesError, so a damaged backup
// never reaches the write loop.
[[noreturn]] void Damaged(const QString &source, const QString &what)
{
    throw ETablesError(QStringLiteral("Файл %1 повреждён: %2").arg(Native(source), what));
}

// The element number is shown one-based: the third element of "fields" (index 2) is reported as
// element 3.
[[noreturn]] void BadMember(const QString &source, size_t index, const char *key)
{
    Damaged(source,
            QStringLiteral("элемент %1, поле \"%2\" отсутствует или имеет неверное значение.")
                .arg(index + 1)
                .arg(QLatin1String(key)));
}

// Returns a pointer into element, valid only while element lives; a missing key gives null, not an
// exception.
const nlohmann::json *FindMember(const nlohmann::json &element, const char *key)
{
    const auto it = element.find(key);
    return it == element.end() ? nullptr : &*it;
}

// The member's text form as a decimal integer (a JSON integer or a string of digits) within
// [low, high]; nothing when it is anything else.
std::optional<qint64> IntValueOf(const nlohmann::json &value, qint64 low, qint64 high)
{
    // JSON integers, signed or unsigned, and strings of decimal digits are accepted. Floats,
    // booleans, null, objects and arrays leave number empty. An unsigned value above INT64_MAX is
    // rejected rather than wrapped.
    std::optional<qint64> number;
    if (value.is_number_unsigned()) {
        const quint64 u = value.get<quint64>();
        if (u <= quint64(INT64_MAX))
            number = qint64(u);
    } else if (value.is_number_integer()) {
        number = value.get<qint64>();
    } else if (value.is_string()) {
        bool ok = false;
        // The string is trimmed first, so " 42 " gives 42, while "4.2", "" or "0x10" fail the
        // base-10 conversion and give nothing.
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            number = n;
    }
    // The range check covers every accepted form: "300" for Table with the range 1..255 is refused
    // just like 300.
    if (number && (*number < low || *number > high))
        number.reset();
    return number;
}

// Reads a required integer member; a missing member, a wrong type and an out-of-range value all
// give the same BadMember message. The cast to qint32 keeps the value because every caller passes
// bounds within 32 bits.
qint32 IntMember(const nlohmann::json &element, const QString &source, size_t index, const char *key, qint64 low,
                 qint64 high)
{
    const nlohmann::json *value = FindMember(element, key);
    const std::optional<qint64> number = value ? IntValueOf(*value, low, high) : std::nullopt;
    if (!number)
        BadMember(source, index, key);
    return qint32(*number);
}

// Members a restore does not use must still be what the program writes when they are there.
void CheckOptionalInt(const nlohmann::json &element, const QString &source, size_t index, const char *key, qint64 low,
                      qint64 high)
{
    const nlohmann::json *value = FindMember(element, key);
    if (value && !IntValueOf(*value, low, high))
        BadMember(source, index, key);
}

// A text member must be a JSON string; a number such as 5 is not turned into "5" and is refused.
QString TextMember(const nlohmann::json &element, const QString &source, size_t index, const char *key)
{
    const nlohmann::json *value = FindMember(element, key);
    if (!value || !value->is_string())
        BadMember(source, index, key);
    return QString::fromStdString(value->get<std::string>());
}

// Checks one element of "fields" in the order its members are named, so the first faulty member is
// the one reported. Only one of IntValue or StrValue is required, chosen by FieldType, matching
// what FieldToJson writes.
TBackupCell ReadCell(const nlohmann::json &element, const QString &source, size_t index)
{
    if (!element.is_object())
        Damaged(source, QStringLiteral("элемент %1 не является объектом.").arg(index + 1));
    TBackupCell c;
    // The table number must be 1..255, the range ReadTablesInfo asks for, so a backup cannot name
    // a table that could not have been read.
    c.Table = IntMember(element, source, index, "Table", 1, MaxTableNumber);
    c.Row = IntMember(element, source, index, "Row", 1, MaxRowNumber);
    c.Number = IntMember(element, source, index, "Number", 1, MaxFieldNumber);
    c.Name = TextMember(element, source, index, "Name");
    c.FieldType = IntMember(element, source, index, "FieldType", 0, 1);
    CheckOptionalInt(element, source, index, "Size", 0, INT32_MAX);
    CheckOptionalInt(element, source, index, "MinValue", 0, UINT32_MAX);
    CheckOptionalInt(element, source, index, "MaxValue", 0, UINT32_MAX);
    if (c.FieldType == 0) {
        c.IntValue = IntMember(element, source, index, "IntValue", INT32_MIN, INT32_MAX);
    } else {
        c.StrValue = TextMember(element, source, index, "StrValue");
        // The program never saves more: a longer text was not written by it.
        if (ToAnsi(c.StrValue).size() > MaxAnsiText)
            BadMember(source, index, "StrValue");
    }
    return c;
}

// Keeps long lists readable: with 25 entries the first 20 are joined by ";" and CRLF, followed by
// one entry that counts the other 5. Up to 20 entries are shown unchanged.
QString ListOf(const QStringList &items)
{
    QStringList shown = items.mid(0, ListedGaps);
    if (items.size() > ListedGaps)
        shown << QStringLiteral("и ещё %1").arg(items.size() - ListedGaps);
    return shown.join(QStringLiteral(";\r\n"));
}

// The same text serves both a restore and Verify when the backup's serial differs from the
// connected register's.
QString ForeignBackupText(const TBackup &backup, const QString &serial)
{
    return QStringLiteral("Файл %1 снят с другой ККТ (заводской номер %2), а подключена ККТ %3. Таблицы не изменены.")
        .arg(Native(backup.Source), backup.Serial, serial);
}

// Writes every member ReadCell checks. Size, MinValue and MaxValue are stored though a restore
// ignores them. StrValue is written only for text fields and IntValue only for integer fields, so
// a file can be read back by ReadCell unchanged.
TJson FieldToJson(const TFieldRec &rec)
{
    TJson item = {{"Table", rec.Table},       {"Row", rec.Row},          {"Number", rec.Number},
                  {"Name", U8(rec.Name)},     {"Size", rec.Size},        {"FieldType", rec.FieldType},
                  {"MinValue", rec.MinValue}, {"MaxValue", rec.MaxValue}};
    if (rec.FieldType != 0)
        item["StrValue"] = U8(FromAnsi(rec.StringValue));
    else
        item["IntValue"] = rec.IntValue;
    return item;
}

// Sets only the password and the cell's three numbers; the value properties are left as they are
// for the caller to set.
void AddressCell(TMirvalt &drv, const TBackupCell &e, int password)
{
    drv.Password = password;
    drv.TableNumber = e.Table;
    drv.RowNumber = e.Row;
    drv.FieldNumber = e.Number;
}

// Never fail on the cells the device rewrites by itself.
TBypassValues MakeBypassValues()
{
    // The cells that Verify reads but never compares, given as {table, field, row}.
    return {{20, 9, 1}, {20, 10, 1}};
}

// A linear search is enough: the list holds two entries. Note the argument order table, field,
// row, which matches TBypassValue and not the cell's Table, Row, Number order.
bool IsBypassed(const TBypassValues &bypass, int table, int field, int row)
{
    for (const TBypassValue &b : bypass)
        if (b.t == table && b.f == field && b.r == row)
            return true;
    return false;
}

} // namespace

// Parses and checks a whole backup held in memory. A JSON error from ReadPlainJson is turned into
// a damage report for source. Then the document must be an object with a string "ecrSerial" and an
// array "fields", each element checked by ReadCell. Any fault aborts the whole parse, so a caller
// never gets a partly read backup.
TBackup ParseBackup(const QByteArray &bytes, const QString &source, TInputBound bound)
{
    TBackup backup;
    backup.Source = source;
    nlohmann::json doc;
    try {
        doc = ReadPlainJson(bytes, bound);
    } catch (const EJsonRead &e) {
        Damaged(source, e.Message());
    }
    if (!doc.is_object())
        Damaged(source, QStringLiteral("это не объект JSON."));
    const nlohmann::json *serial = FindMember(doc, "ecrSerial");
    if (!serial || !serial->is_string())
        Damaged(source, QStringLiteral("нет поля \"ecrSerial\"."));
    backup.Serial = QString::fromStdString(serial->get<std::string>());
    const nlohmann::json *fields = FindMember(doc, "fields");
    if (!fields || !fields->is_array())
        Damaged(source, QStringLiteral("нет массива \"fields\"."));
    // Reserving by the array size is bounded by the byte limit already applied to the input.
    backup.Cells.reserve(fields->size());
    for (size_t i = 0; i < fields->size(); ++i)
        backup.Cells.push_back(ReadCell((*fields)[i], source, i));
    return backup;
}

TBackup ReadBackupFile(const QString &path, const TProgramSettings &settings)
{
    // Opened before anything else, and only as a regular file: a FIFO named here would block.
    QFile file;
    QString reason;
    // The switch covers each outcome of OpenRegularFile; every case except Opened raises, so the
    // code below runs only with an open regular file.
    switch (OpenRegularFile(file, path, reason)) {
    case TOpenFile::Opened:
        break;
    case TOpenFile::Missing:
        throw EInOutError(QStringLiteral("Файл %1 не найден!").arg(Native(path)));
    case TOpenFile::NotAFile:
        throw EInOutError(QStringLiteral("%1 не является обычным файлом. Таблицы не изменены.").arg(Native(path)));
    case TOpenFile::Failed:
        throw EInOutError(QStringLiteral("Не удалось открыть файл %1: %2").arg(Native(path), reason));
    }
    // The limit comes from the settings, so a restore, a verification and BackupFileSerial all
    // apply the same bound.
    const TInputBound bound(TInputKind::Backup, settings);
    const qint64 limit = bound.MaxBytes;
    // The size is checked before anything is read, so an oversized file costs no memory.
    const auto tooLarge = [&](qint64 size) {
        return ETablesError(QStringLiteral("Файл %1 слишком велик: %2 байт, допустимо не более %3 "
                                           "(настройка Limits/BackupMaxBytes). Таблицы не изменены.")
                                .arg(Native(path), QString::number(size), QString::number(limit)));
    };
    if (file.size() > limit)
        throw tooLarge(file.size());
    // Asks for one byte more than the limit, so growth after the size check shows: with a limit of
    // 1000, getting 1001 bytes means the file grew.
    const QByteArray bytes = ReadAtMost(file, limit + 1);
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Не удалось прочитать файл %1: %2").arg(Native(path), file.errorString()));
    if (bytes.size() > limit) // it grew after the size was taken
        throw tooLarge(bytes.size());
    return ParseBackup(bytes, path, bound);
}

// Reads and checks the whole file just to return its serial, so a damaged file raises here as it
// would in a restore.
QString BackupFileSerial(const QString &path, const TProgramSettings &settings)
{
    return ReadBackupFile(path, settings).Serial;
}

TECRTables::TECRTables(TContext &context, TMirvalt &driver)
    : FUi(context.Ui)
    , FSettings(context.Settings)
    , FLog(context.Log)
    , FDriver(&driver)
    , FVLog(FUi.CreateVisualLog(QStringLiteral("TECRTables")))
{
    // The serial must be known first: the backup file's folder is derived from it.
    RefreshSerial();
    FFileName = PrepareTablesFile(FSerial);
}

TECRTables::TECRTables(TDeviceContext &context)
    : TECRTables(context, context.Driver.Get())
{ }

TECRTables::~TECRTables() = default;

// Asks the driver again, because the connected register may change between operations on one
// object.
void TECRTables::RefreshSerial()
{
    FSerial = ReadECRSerial(*FDriver);
}

bool TECRTables::AskContinue()
{
    // The question carries the driver's last result code and description, so it must be asked
    // right after the failing call, before another driver call replaces them.
    const QString text = QStringLiteral("Ошибка") + QStringLiteral(": (") + QString::number(FDriver->ResultCode)
        + QStringLiteral(") ") + FDriver->ResultCodeDescription + QStringLiteral("\r\n")
        + QStringLiteral("Продолжить выполнение ?");
    return FUi.AskYesNo(QStringLiteral("Драйвер ККТ"), text);
}

// Records a place that could not be read together with the driver's current result; TablesData
// refuses to save while any such entry exists.
void TECRTables::AddGap(const QString &what)
{
    FGaps << what + QStringLiteral(": (%1) ").arg(FDriver->ResultCode) + FDriver->ResultCodeDescription;
}

void TECRTables::ReadTablesInfo()
{
    // Marked as read first, so even a failed or stopped read is not repeated by TablesCount,
    // DataCount or ReadTablesData.
    FTablesInfoRead = true;
    TMirvalt &drv = *FDriver;
    // Without a status answer no table is asked for: FTablesInfo stays empty and the one gap later
    // stops the save.
    if (drv.GetECRStatus() != MirvaltCode::Ok) {
        AddGap(QStringLiteral("ККТ не ответила на запрос состояния"));
        return;
    }
    FSerial = drv.SerialNumber;
    // Tables are asked for in order from 1. The first NoSuchTable answer ends the list, so a
    // register with tables 1..12 stops at 13. Other errors are recorded as gaps and the loop goes
    // on to the next number if the user agrees.
    for (int n = 1; n <= MaxTableNumber; ++n) {
        drv.TableNumber = n;
        const int code = drv.GetTableStruct();
        if (code == MirvaltCode::Ok) {
            FTablesInfo.push_back({n, AnsiCut(drv.TableName), drv.RowNumber, drv.FieldNumber});
        } else if (code == MirvaltCode::NoSuchTable) {
            return;
        } else {
            AddGap(QStringLiteral("таблица %1").arg(n));
            if (!AskContinue()) {
                FReadStopped = true;
                return;
            }
        }
    }
    // A list that does not end where the wire format ends is the device's fault, not a long list.
    throw ETablesError(QStringLiteral("Неисправность ККТ: список таблиц не закончился на таблице %1 (ККТ не "
                                      "ответила кодом %2 «нет такой таблицы»). Операция с таблицами прервана.")
                           .arg(MaxTableNumber)
                           .arg(MirvaltCode::NoSuchTable));
}

int TECRTables::TablesCount()
{
    // Reads the list on first use only; an empty list after a read stays empty instead of being
    // asked for again.
    if (FTablesInfo.empty() && !FTablesInfoRead)
        ReadTablesInfo();
    return int(FTablesInfo.size());
}

int TECRTables::DataCount()
{
    // -1 means not yet counted; the total is the sum of rows times fields, so tables of 3×5 and
    // 2×4 give 23.
    if (FDataCount < 0) {
        if (FTablesInfo.empty() && !FTablesInfoRead)
            ReadTablesInfo();
        FDataCount = 0;
        for (const TTableInfo &t : FTablesInfo)
            FDataCount += t.RowCount * t.ColCount;
    }
    return FDataCount;
}

QString TECRTables::MakeProgressForm(const QString &ATitle)
{
    // TablesCount goes first because it may read the table list, which DataCount then reuses.
    const int tables = TablesCount();
    return MakeProgressDescription(ATitle, tables, DataCount());
}

void TECRTables::ShowProgress(const QString &title)
{
    // Each notification is optional; without a listener the progress calls do nothing.
    if (FShowProgress)
        FShowProgress(this, MakeProgressForm(title));
}

void TECRTables::HideProgress()
{
    if (FHideProgress)
        FHideProgress(this, QString());
}

// Searches the list read from the device; an unknown number, or a list never read, gives an empty
// name.
QString TECRTables::TableNameOf(int number) const
{
    for (const TTableInfo &t : FTablesInfo)
        if (t.Number == number)
            return FromAnsi(t.TableName);
    return {};
}

// The count is raised only while a listener is set, so it numbers the updates actually sent.
void TECRTables::CellProgress(int table, const QString &fieldName, int &count)
{
    if (FProgress) {
        ++count;
        FProgress(this, MakeProgressUpdate(table, count, TableNameOf(table), fieldName));
    }
}

// Reads every cell of every listed table, field by field and within each field row by row, into
// FFieldsData. A failed cell is recorded as a gap and skipped if the user agrees, otherwise
// reading stops. FFieldsData then holds only the cells read so far.
void TECRTables::ReadTablesData()
{
    FTablesDataRead = true;
    ShowProgress(QStringLiteral("Сохранение таблиц."));
    if (FTablesInfo.empty() && !FTablesInfoRead)
        ReadTablesInfo();
    // A stop during the table list also skips all cell reads.
    if (FReadStopped)
        return;
    TMirvalt &drv = *FDriver;
    int count = 0;
    for (size_t k = 0; k < FTablesInfo.size(); ++k) {
        const TTableInfo &table = FTablesInfo[k];
        drv.TableNumber = table.Number;
        for (int f = 1; f <= table.ColCount; ++f) {
            drv.FieldNumber = f;
            for (int r = 1; r <= table.RowCount; ++r) {
                drv.RowNumber = r;
                if (drv.ReadTable() != MirvaltCode::Ok) {
                    AddGap(QStringLiteral("таблица %1, строка %2, поле %3").arg(table.Number).arg(r).arg(f));
                    if (AskContinue())
                        continue;
                    FReadStopped = true;
                    return; // the window is left to its owner
                }
                TFieldRec rec;
                rec.Table = drv.TableNumber;
                rec.Row = r;
                rec.Number = f;
                rec.Name = drv.FieldName;
                rec.Size = drv.FieldSize;
                // Any non-zero field type from the driver is stored as 1, the only two values
                // ReadCell accepts.
                rec.FieldType = drv.FieldType ? 1 : 0;
                rec.MinValue = AsUnsigned32(drv.MINValueOfField);
                rec.MaxValue = AsUnsigned32(drv.MAXValueOfField);
                // The text is kept for integer fields too, but FieldToJson writes it only for text
                // fields.
                rec.StringValue = AnsiCut(drv.ValueOfFieldString);
                if (rec.FieldType == 0)
                    rec.IntValue = drv.ValueOfFieldInteger;
                FFieldsData.push_back(std::move(rec));
                if (FProgress) {
                    ++count;
                    FProgress(
                        this,
                        MakeProgressUpdate(int(k) + 2, count, FromAnsi(table.TableName), FFieldsData.back().Name));
                }
                // The text of table 18, row 1, field 1 replaces FSerial, so the saved "ecrSerial"
                // follows that cell. The file path stays the one prepared at construction.
                if (table.Number == 18 && r == 1 && f == 1 && drv.ValueOfFieldString != FSerial)
                    FSerial = drv.ValueOfFieldString;
            }
        }
    }
    HideProgress();
}

// Reads once per object, then builds {"ecrSerial", "fields"} from the cells read and writes it to
// the backup file.
QString TECRTables::TablesData()
{
    if (FFieldsData.empty() && !FTablesDataRead)
        ReadTablesData();
    // A backup with a hole would restore a register only partly and push a whole one out of the
    // rotation, so it is not written at all.
    if (!FGaps.isEmpty())
        throw ETablesError(
            QStringLiteral("Резервная копия таблиц не сохранена: %1. Не прочитано:\r\n%2.\r\n"
                           "Прежняя копия %3 не изменена.")
                .arg(FReadStopped ? QStringLiteral("чтение прервано") : QStringLiteral("чтение неполное"),
                     ListOf(FGaps), Native(FFileName)));
    // Cells are written in the order they were read, which is also the order a restore writes them
    // back in.
    TJson fields = TJson::array();
    for (const TFieldRec &rec : FFieldsData)
        fields.push_back(FieldToJson(rec));
    const TJson doc = {{"ecrSerial", U8(FSerial)}, {"fields", std::move(fields)}};
    // The text is written with TJsonForm::Ascii, and the same bytes are returned as a string.
    const std::string text = WriteJson(doc, TJsonForm::Ascii);
    // WriteTablesFile rotates the previous backup and replaces the file only after this text is
    // complete.
    WriteTablesFile(FFileName, QByteArray::fromStdString(text));
    return QString::fromLatin1(text);
}

// An empty text means no text at all, so the restore comes from the backup file of this serial.
void TECRTables::SetTablesData(const QString &AValue)
{
    if (!AValue.isEmpty())
        RestoreFromText(AValue);
    else
        RestoreFromFile(FFileName);
}

// The chosen file goes through the same size bound and checks as the object's own backup file.
void TECRTables::RestoreFromFile(const QString &path, bool acceptOtherSerial)
{
    RestoreBackup(ReadBackupFile(path, FSettings), acceptOtherSerial);
}

void TECRTables::RestoreFromText(const QString &AText)
{
    // The text is converted to the ANSI code page before parsing. Messages name the object's
    // backup file, because the text has no file of its own.
    RestoreBackup(ParseBackup(ToAnsi(AText), FFileName, {TInputKind::Backup, FSettings}), false);
}

// Asks the register for the structure of each table the backup names, once per table. It raises on
// the first structure error other than NoSuchTable. Otherwise it collects every absent table and
// every cell beyond a table's row or field count, and raises one error listing them all.
void TECRTables::CheckBackupFits(const TBackup &backup, int password)
{
    TMirvalt &drv = *FDriver;
    // Each table the backup names is asked for once; nothing means the register has no such table.
    std::map<int, std::optional<TTableInfo>> tables;
    QStringList absent;
    for (const TBackupCell &e : backup.Cells) {
        auto known = tables.find(e.Table);
        if (known == tables.end()) {
            drv.Password = password;
            drv.TableNumber = e.Table;
            const int code = drv.GetTableStruct();
            std::optional<TTableInfo> info;
            if (code == MirvaltCode::Ok)
                info = TTableInfo {e.Table, AnsiCut(drv.TableName), drv.RowNumber, drv.FieldNumber};
            else if (code != MirvaltCode::NoSuchTable)
                throw ETablesError(QStringLiteral("Не удалось прочитать описание таблицы %1 ККТ: (%2) %3. "
                                                  "Таблицы не изменены.")
                                       .arg(e.Table)
                                       .arg(code)
                                       .arg(drv.ResultCodeDescription));
            // An absent table is stored as nothing, so it is listed once, however many of its
            // cells the backup holds.
            known = tables.emplace(e.Table, std::move(info)).first;
            if (!known->second)
                absent << QStringLiteral("таблица %1 (такой таблицы нет)").arg(e.Table);
        }
        const std::optional<TTableInfo> &table = known->second;
        // Cells of an absent table are not listed one by one; only cells of existing tables are
        // checked against the table's size.
        if (table && (e.Row > table->RowCount || e.Number > table->ColCount))
            absent << QStringLiteral("таблица %1 (%2), строка %3, поле %4 (%5)")
                          .arg(QString::number(e.Table), FromAnsi(table->TableName), QString::number(e.Row),
                               QString::number(e.Number), e.Name);
    }
    if (!absent.isEmpty())
        throw ETablesError(QStringLiteral("Файл %1 содержит ячейки, которых нет в подключённой ККТ:\r\n%2.\r\n"
                                          "Таблицы не изменены.")
                               .arg(Native(backup.Source), ListOf(absent)));
}

// Writes the backup's cells back in file order. A cell whose current value already matches is
// skipped. A write the register refuses is logged and collected, and the loop goes on, so every
// writable cell is written before the one error that lists all refusals.
void TECRTables::RestoreBackup(const TBackup &backup, bool acceptOtherSerial)
{
    RefreshSerial();
    // Everything is checked before the first write: a foreign backup writes nothing, and neither
    // does one that names a cell this register lacks.
    if (backup.Serial != FSerial && !acceptOtherSerial)
        throw ETablesError(ForeignBackupText(backup, FSerial));
    // The password is read once and set again before each driver call that needs it.
    const int password = AdminPassword(FSettings);
    CheckBackupFits(backup, password);
    ShowProgress(QStringLiteral("Восстановление таблиц."));
    TMirvalt &drv = *FDriver;
    int count = 0;
    QStringList refused;
    for (const TBackupCell &e : backup.Cells) {
        AddressCell(drv, e, password);
        // After a failed read the driver still holds the previous cell's value, which says
        // nothing about this one: write it regardless.
        const bool readOk = drv.ReadTable() == MirvaltCode::Ok;
        CellProgress(e.Table, e.Name, count);
        // Only the value of the cell's own type is compared; the other value property is ignored.
        const bool same
            = e.FieldType != 0 ? drv.ValueOfFieldString == e.StrValue : drv.ValueOfFieldInteger == e.IntValue;
        if (readOk && same)
            continue;
        // Addressed again so the write uses the backup's password and numbers whatever the read
        // left in those properties.
        AddressCell(drv, e, password);
        if (e.FieldType == 0)
            drv.ValueOfFieldInteger = e.IntValue;
        else
            drv.ValueOfFieldString = e.StrValue;
        const int code = drv.WriteTable();
        if (code == MirvaltCode::Ok)
            continue;
        // Copied before GetTableStruct, which is a further driver call and may replace the
        // description.
        const QString description = drv.ResultCodeDescription;
        drv.Password = password;
        drv.TableNumber = e.Table;
        // Called only to get the table's name for the messages; its result code is not used.
        drv.GetTableStruct();
        const QString tableName = drv.TableName;
        FVLog->Info(QStringLiteral("%1 Ошибка: ").arg(code) + description + QStringLiteral(". Таблица: ") + tableName
                    + QStringLiteral(". Поле: ") + e.Name + QLatin1Char('.'));
        refused << QStringLiteral("таблица %1 (%2), строка %3, поле %4 (%5): (%6) %7")
                       .arg(QString::number(e.Table), tableName, QString::number(e.Row), QString::number(e.Number),
                            e.Name, QString::number(code), description);
    }
    HideProgress();
    FLog.Info(QStringLiteral("tables restore: %1 cells in the backup, %2 refused")
                  .arg(backup.Cells.size())
                  .arg(refused.size()));
    // Reports, for example, 2 of 350 cells refused, and names the backup file, which is left in
    // place.
    if (!refused.isEmpty())
        throw ETablesError(QStringLiteral("Не удалось восстановить %1 из %2 ячеек таблиц:\r\n%3.\r\n"
                                          "Резервная копия сохранена: %4")
                               .arg(refused.size())
                               .arg(backup.Cells.size())
                               .arg(refused.join(QStringLiteral(";\r\n")), Native(backup.Source)));
}

// Compares the register with the object's backup file, cell by cell in file order, and stops at
// the first difference. That difference is written into err and the result is false. Unlike a
// restore, a backup of another serial is never accepted here.
bool TECRTables::Verify(TVerifyError &err)
{
    const TBypassValues bypass = MakeBypassValues();
    ShowProgress(QStringLiteral("Проверка сохранённых данных."));
    RefreshSerial();
    const TBackup backup = ReadBackupFile(FFileName, FSettings);
    if (backup.Serial != FSerial)
        throw ETablesError(ForeignBackupText(backup, FSerial));
    bool result = true;
    TMirvalt &drv = *FDriver;
    const int password = AdminPassword(FSettings);
    int count = 0;
    for (const TBackupCell &e : backup.Cells) {
        AddressCell(drv, e, password);
        // Every cell is read and counted in the progress, bypassed ones included, so the progress
        // count matches the backup's cell count.
        const int code = drv.ReadTable();
        CellProgress(e.Table, e.Name, count);
        if (IsBypassed(bypass, e.Table, e.Number, e.Row))
            continue;
        const auto fillPlace = [&] {
            // The name comes from the table list of this object, which Verify never reads; it
            // stays empty unless an earlier call on the same object read the list.
            err.TableName = AnsiCut(TableNameOf(e.Table));
            err.Table = e.Table;
            err.Number = e.Number;
            err.Row = e.Row;
        };
        if (code != MirvaltCode::Ok) {
            // A cell that cannot be read is not a match: the driver's values are stale.
            fillPlace();
            err.IsInt = false;
            // A failed read is reported as text: the file side holds the expected value (an
            // integer shown as its decimal text) and the register side holds the driver's error.
            err.FileStr = AnsiCut(e.FieldType == 0 ? QString::number(e.IntValue) : e.StrValue);
            err.TableStr = AnsiCut(QStringLiteral("Ошибка: (%1) ").arg(code) + drv.ResultCodeDescription);
            result = false;
            break;
        }
        if (e.FieldType == 0) {
            if (drv.ValueOfFieldInteger != e.IntValue) {
                fillPlace();
                err.IsInt = true;
                err.FileInt = e.IntValue;
                err.TableInt = drv.ValueOfFieldInteger;
                result = false;
                break;
            }
        } else if (drv.ValueOfFieldString != e.StrValue) {
            fillPlace();
            err.IsInt = false;
            err.FileStr = AnsiCut(e.StrValue);
            err.TableStr = AnsiCut(drv.ValueOfFieldString);
            result = false;
            break;
        }
    }
    HideProgress();
    return result;
}

namespace {

// Goes through PrepareTablesFile, so merely asking for the pending copy creates the serial's
// folder and may raise EInOutError.
QString PendingPathFor(const QString &serial)
{
    return PendingTablesPath(PrepareTablesFile(serial));
}

} // namespace

TTableOperations::TTableOperations(TDeviceContext &context)
    : FContext(context)
{ }

// One table operation: a fresh window and table object, wired.
template<typename Operation> auto TTableOperations::RunWithProgress(Operation &&operation)
{
    // The window is declared before the table object, so it is destroyed after it, and the
    // callbacks that refer to it never outlive it.
    const std::unique_ptr<IProgressWindow> window = FContext.Ui.CreateProgressWindow();
    TECRTables tables(FContext);
    tables.SetOnShowProgress([&](QObject *sender, const QString &params) { window->Do_Show(sender, params); });
    tables.SetOnProgress([&](QObject *sender, const QString &params) { window->DoProgress(sender, params); });
    tables.SetOnHideProgress([&](QObject *sender, const QString &params) { window->Do_Hide(sender, params); });
    // Returns whatever the operation returns, so Save gets its text and Verify its result through
    // the same wiring.
    return operation(tables);
}

std::optional<QString> TTableOperations::Save()
{
    std::optional<QString> saved;
    // If the boundary catches an error, the assignment never runs and saved stays empty.
    RunGuarded(FContext.Ui, [&] {
        saved = RunWithProgress([this](TECRTables &tables) {
            QString data = tables.TablesData();
            // The counts come from the object just used, so they describe the cells actually
            // saved.
            FContext.Log.Info(QStringLiteral("tables saved: %1 tables, %2 cells, to %3")
                                  .arg(tables.TablesInfo().size())
                                  .arg(tables.LoadedDataCount())
                                  .arg(tables.FileName()));
            return data;
        });
    });
    return saved;
}

// Restore and verification show their errors in a plain box; a failed save, which stops a flash,
// in an error box.
bool TTableOperations::Restore(const QString &fromFile, bool acceptOtherSerial)
{
    return RunGuarded(
        FContext.Ui,
        [&] {
            // With no file given, the empty text makes SetTablesData restore from this serial's
            // own backup file, whose serial must match.
            RunWithProgress([&](TECRTables &tables) {
                if (fromFile.isEmpty())
                    tables.SetTablesData(QString());
                else
                    tables.RestoreFromFile(fromFile, acceptOtherSerial);
            });
        },
        TMsgKind::Plain);
}

bool TTableOperations::Verify()
{
    // Stays false when the boundary catches an error, so an error also counts as a failed
    // verification.
    bool same = false;
    RunGuarded(
        FContext.Ui,
        [&] {
            same = RunWithProgress([this](TECRTables &tables) {
                // The mismatch is written straight into the member, so VerifyErrorText and
                // LastVerifyError report it after the table object is gone.
                const bool same = tables.Verify(FLastVerifyError);
                const TVerifyError &e = FLastVerifyError;
                if (same)
                    FContext.Log.Info(QStringLiteral("tables verify: every cell matches the backup"));
                else
                    FContext.Log.Error(QStringLiteral("tables verify: table %1 row %2 field %3 differs")
                                           .arg(e.Table)
                                           .arg(e.Row)
                                           .arg(e.Number));
                return same;
            });
        },
        TMsgKind::Plain);
    return same;
}

QString TTableOperations::VerifyErrorText() const
{
    // IsInt chooses which pair of values is shown; the other pair may hold values from an earlier
    // mismatch.
    const TVerifyError &e = FLastVerifyError;
    return QStringLiteral("Ошибка при провертке таблицы: ") + FromAnsi(e.TableName) + QStringLiteral(" [")
        + QString::number(e.Table) + QStringLiteral("]\r\n") + QStringLiteral("Строка: ") + QString::number(e.Row)
        + QStringLiteral(" , столбец: ") + QString::number(e.Number) + QStringLiteral("\r\n")
        + QStringLiteral("Значение из таблицы: ") + (e.IsInt ? QString::number(e.TableInt) : FromAnsi(e.TableStr))
        + QStringLiteral(", значение из файла: ") + (e.IsInt ? QString::number(e.FileInt) : FromAnsi(e.FileStr));
}

// Copies the current backup as it is into the pending file beside it, written privately and
// atomically; a backup that cannot be opened raises instead.
void MarkBackupPending(const QString &tablesPath)
{
    QFile file(tablesPath);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("Не удалось прочитать файл %1: %2").arg(Native(tablesPath), file.errorString()));
    WritePrivateFile(PendingTablesPath(tablesPath), file.readAll());
}

// Returns the path only when the pending copy exists, so the empty result means no restore is
// owed.
QString PendingBackupFor(const QString &serial)
{
    const QString path = PendingPathFor(serial);
    return QFileInfo::exists(path) ? path : QString();
}

// A missing pending copy is not an error; only a failed removal of an existing one raises.
void ClearPendingBackup(const QString &serial)
{
    const QString path = PendingPathFor(serial);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw EInOutError(QStringLiteral("Не удалось удалить файл %1").arg(Native(path)));
}

} // namespace tessaro
