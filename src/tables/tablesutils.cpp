#include "tablesutils.h"

#include "device/adminpassword.h"
#include "device/mirvalt.h"
#include "device/untdriver.h"
#include "progresstexts.h"
#include "tablesfile.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {

TVerifyError LastVerifyError;

void ResetLastVerifyError()
{
    LastVerifyError = TVerifyError();
}

namespace {

constexpr int MaxAnsiText = 255;

QByteArray AnsiCut(const QString &text)
{
    return ToAnsi(text).left(MaxAnsiText);
}

qint64 AsUnsigned32(int value)
{
    return qint64(quint32(value));
}

QString FileNotFoundText(const QString &fileName)
{
    return QStringLiteral("Файл %1 не найден!").arg(QDir::toNativeSeparators(fileName));
}

// The file's text as the program reads it: single-byte ANSI.
QByteArray ReadFileBytes(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        throw EInOutError(FileNotFoundText(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Не удалось открыть файл %1: %2")
                              .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return file.readAll();
}

// One element of "fields", read by exact member names. A missing or malformed member ends the
// whole operation with an error.
struct TFileElement
{
    qint32 Table = 0;
    qint32 Row = 0;
    qint32 Number = 0;
    QString Name;
    qint32 FieldType = 0;
    qint32 IntValue = 0; // integer fields
    QString StrValue; // every other type
};

[[noreturn]] void BadMember(int index, const char *key)
{
    throw EConvertError(QStringLiteral("Файл таблиц, элемент %1: поле \"%2\" отсутствует или имеет неверное значение.")
                            .arg(index + 1)
                            .arg(QLatin1String(key)));
}

const nlohmann::json &Member(const nlohmann::json &element, int index, const char *key)
{
    if (!element.is_object())
        BadMember(index, key);
    const auto it = element.find(key);
    if (it == element.end())
        BadMember(index, key);
    return *it;
}

// The member's text form as a decimal integer: a JSON integer or a string of digits.
qint32 IntMember(const nlohmann::json &element, int index, const char *key)
{
    const nlohmann::json &value = Member(element, index, key);
    if (value.is_number_integer()) {
        const qint64 number = value.is_number_unsigned() ? qint64(std::min<quint64>(value.get<quint64>(), INT64_MAX))
                                                         : value.get<qint64>();
        if (number < INT32_MIN || number > INT32_MAX)
            BadMember(index, key);
        return qint32(number);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint32 number = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok, 10);
        if (ok)
            return number;
    }
    BadMember(index, key);
}

QString TextMember(const nlohmann::json &element, int index, const char *key)
{
    const nlohmann::json &value = Member(element, index, key);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number())
        return QString::fromStdString(value.dump());
    BadMember(index, key);
}

TFileElement ReadElement(const nlohmann::json &element, int index)
{
    TFileElement e;
    e.Table = IntMember(element, index, "Table");
    e.Row = IntMember(element, index, "Row");
    e.Number = IntMember(element, index, "Number");
    e.Name = TextMember(element, index, "Name");
    e.FieldType = IntMember(element, index, "FieldType");
    if (e.FieldType == 0)
        e.IntValue = IntMember(element, index, "IntValue");
    else
        e.StrValue = TextMember(element, index, "StrValue");
    return e;
}

// The "fields" array of a backup text for the device with this serial, or nothing when the
// text does not parse, belongs to another device or has no "fields". The text goes through the
// ANSI code page before parsing, as the files are read that way.
std::optional<nlohmann::json> ParseBackup(const QString &text, const QString &serial)
{
    const QByteArray bytes = ToAnsi(text);
    nlohmann::json doc = ReadPlainJsonOrDiscarded(bytes, TInputKind::Backup);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto ecrSerial = doc.find("ecrSerial");
    if (ecrSerial == doc.end() || !ecrSerial->is_string() || QString::fromStdString(*ecrSerial) != serial)
        return std::nullopt;
    const auto fields = doc.find("fields");
    if (fields == doc.end() || !fields->is_array())
        return std::nullopt;
    return std::move(*fields);
}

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

void AddressCell(TMirvalt &drv, const TFileElement &e, int password)
{
    drv.Password = password;
    drv.TableNumber = e.Table;
    drv.RowNumber = e.Row;
    drv.FieldNumber = e.Number;
}

// Never fail on the cells the device rewrites by itself.
TBypassValues MakeBypassValues()
{
    return {{20, 9, 1}, {20, 10, 1}};
}

bool IsBypassed(const TBypassValues &bypass, int table, int field, int row)
{
    for (const TBypassValue &b : bypass)
        if (b.t == table && b.f == field && b.r == row)
            return true;
    return false;
}

// Joins the file's lines (ended by CR LF, CR or LF), each followed by a line break.
QString JoinLines(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    QString joined;
    for (const QString &line : lines)
        joined += line + QStringLiteral("\r\n");
    return joined;
}

} // namespace

TECRTables::TECRTables(TMirvalt *ADriver)
    : FDriver(ADriver ? ADriver : &Driver())
    , FVLog(UserInterface().CreateVisualLog(QStringLiteral("TECRTables")))
{
    RefreshSerial();
    FFileName = PrepareTablesFile(FSerial);
}

TECRTables::~TECRTables() = default;

void TECRTables::RefreshSerial()
{
    FSerial = ReadECRSerial(*FDriver);
}

bool TECRTables::AskContinue()
{
    const QString text = QStringLiteral("Ошибка") + QStringLiteral(": (") + QString::number(FDriver->ResultCode)
        + QStringLiteral(") ") + FDriver->ResultCodeDescription + QStringLiteral("\r\n")
        + QStringLiteral("Продолжить выполнение ?");
    return UserInterface().AskYesNo(QStringLiteral("Драйвер ККТ"), text);
}

void TECRTables::ReadTablesInfo()
{
    FTablesInfoRead = true;
    TMirvalt &drv = *FDriver;
    if (drv.GetECRStatus() != MirvaltCode::Ok)
        return;
    FSerial = drv.SerialNumber;
    for (int n = 1;; ++n) {
        drv.TableNumber = n;
        const int code = drv.GetTableStruct();
        if (code == MirvaltCode::Ok) {
            FTablesInfo.push_back({n, AnsiCut(drv.TableName), drv.RowNumber, drv.FieldNumber});
        } else if (code == MirvaltCode::NoSuchTable) {
            return;
        } else if (!AskContinue()) {
            return;
        }
    }
}

int TECRTables::TablesCount()
{
    if (FTablesInfo.empty() && !FTablesInfoRead)
        ReadTablesInfo();
    return int(FTablesInfo.size());
}

int TECRTables::DataCount()
{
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
    const int tables = TablesCount();
    return MakeProgressDescription(ATitle, tables, DataCount());
}

void TECRTables::ShowProgress(const QString &title)
{
    if (FShowProgress)
        FShowProgress(this, MakeProgressForm(title));
}

void TECRTables::HideProgress()
{
    if (FHideProgress)
        FHideProgress(this, QString());
}

QString TECRTables::TableNameOf(int number) const
{
    for (const TTableInfo &t : FTablesInfo)
        if (t.Number == number)
            return FromAnsi(t.TableName);
    return {};
}

void TECRTables::CellProgress(int table, const QString &fieldName, int &count)
{
    if (FProgress) {
        ++count;
        FProgress(this, MakeProgressUpdate(table, count, TableNameOf(table), fieldName));
    }
}

void TECRTables::ReadTablesData()
{
    FTablesDataRead = true;
    ShowProgress(QStringLiteral("Сохранение таблиц."));
    if (FTablesInfo.empty() && !FTablesInfoRead)
        ReadTablesInfo();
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
                    if (AskContinue())
                        continue;
                    return; // what was read so far stays; the window is left to its owner
                }
                TFieldRec rec;
                rec.Table = drv.TableNumber;
                rec.Row = r;
                rec.Number = f;
                rec.Name = drv.FieldName;
                rec.Size = drv.FieldSize;
                rec.FieldType = drv.FieldType ? 1 : 0;
                rec.MinValue = AsUnsigned32(drv.MINValueOfField);
                rec.MaxValue = AsUnsigned32(drv.MAXValueOfField);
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
                if (table.Number == 18 && r == 1 && f == 1 && drv.ValueOfFieldString != FSerial)
                    FSerial = drv.ValueOfFieldString;
            }
        }
    }
    HideProgress();
}

QString TECRTables::TablesData()
{
    if (FFieldsData.empty() && !FTablesDataRead)
        ReadTablesData();
    TJson fields = TJson::array();
    for (const TFieldRec &rec : FFieldsData)
        fields.push_back(FieldToJson(rec));
    const TJson doc = {{"ecrSerial", U8(FSerial)}, {"fields", std::move(fields)}};
    const std::string text = WriteJson(doc, TJsonForm::Ascii);
    WriteTablesFile(FFileName, QByteArray::fromStdString(text));
    return QString::fromLatin1(text);
}

void TECRTables::SetTablesData(const QString &AValue)
{
    if (!AValue.isEmpty()) {
        RestoreFromText(AValue);
        return;
    }
    // Only the first line counts: the program writes the file as one line.
    QByteArray bytes = ReadFileBytes(FFileName);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            bytes.truncate(i);
            break;
        }
    RestoreFromText(FromAnsi(bytes));
}

void TECRTables::RestoreFromText(const QString &AText)
{
    ShowProgress(QStringLiteral("Восстановление таблиц."));
    RefreshSerial();
    const std::optional<nlohmann::json> fields = ParseBackup(AText, FSerial);
    if (fields) {
        TMirvalt &drv = *FDriver;
        const int password = AdminPassword();
        int count = 0;
        for (size_t i = 0; i < fields->size(); ++i) {
            const TFileElement e = ReadElement((*fields)[i], int(i));
            AddressCell(drv, e, password);
            // After a failed read the driver still holds the previous cell's value, which says
            // nothing about this one: write it regardless.
            const bool readOk = drv.ReadTable() == MirvaltCode::Ok;
            CellProgress(e.Table, e.Name, count);
            const bool same
                = e.FieldType != 0 ? drv.ValueOfFieldString == e.StrValue : drv.ValueOfFieldInteger == e.IntValue;
            if (readOk && same)
                continue;
            AddressCell(drv, e, password);
            if (e.FieldType == 0)
                drv.ValueOfFieldInteger = e.IntValue;
            else if (e.FieldType == 1)
                drv.ValueOfFieldString = e.StrValue;
            const int code = drv.WriteTable();
            if (code == MirvaltCode::Ok)
                continue;
            const QString description = drv.ResultCodeDescription;
            drv.Password = password;
            drv.TableNumber = e.Table;
            drv.GetTableStruct();
            FVLog->Info(QStringLiteral("%1 Ошибка: ").arg(code) + description + QStringLiteral(". Таблица: ")
                        + drv.TableName + QStringLiteral(". Поле: ") + e.Name + QLatin1Char('.'));
        }
    }
    HideProgress();
}

bool TECRTables::Verify()
{
    const TBypassValues bypass = MakeBypassValues();
    bool result = false;
    ShowProgress(QStringLiteral("Проверка сохранённых данных."));
    RefreshSerial();
    const QString text = JoinLines(FromAnsi(ReadFileBytes(FFileName)));
    const std::optional<nlohmann::json> fields = ParseBackup(text, FSerial);
    if (fields) {
        result = true;
        TMirvalt &drv = *FDriver;
        const int password = AdminPassword();
        int count = 0;
        for (size_t i = 0; i < fields->size(); ++i) {
            const TFileElement e = ReadElement((*fields)[i], int(i));
            AddressCell(drv, e, password);
            const int code = drv.ReadTable();
            CellProgress(e.Table, e.Name, count);
            if (IsBypassed(bypass, e.Table, e.Number, e.Row))
                continue;
            TVerifyError &err = LastVerifyError;
            const auto fillPlace = [&] {
                err.TableName = AnsiCut(TableNameOf(e.Table));
                err.Table = e.Table;
                err.Number = e.Number;
                err.Row = e.Row;
            };
            if (code != MirvaltCode::Ok) {
                // A cell that cannot be read is not a match: the driver's values are stale.
                fillPlace();
                err.IsInt = false;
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
    }
    HideProgress();
    return result;
}

namespace {

// One table operation as the entry points run it: a fresh window and table object, wired.
template<typename Operation> auto RunWithProgress(Operation &&operation)
{
    const std::unique_ptr<IProgressWindow> window = UserInterface().CreateProgressWindow();
    TECRTables tables;
    tables.SetOnShowProgress([&](QObject *sender, const QString &params) { window->Do_Show(sender, params); });
    tables.SetOnProgress([&](QObject *sender, const QString &params) { window->DoProgress(sender, params); });
    tables.SetOnHideProgress([&](QObject *sender, const QString &params) { window->Do_Hide(sender, params); });
    return operation(tables);
}

// Shows an error that ended a table operation; a silent abort shows nothing.
void ShowTablesError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        UserInterface().ShowMessage(TMsgKind::Plain, e.Message());
    } catch (const std::exception &e) {
        UserInterface().ShowMessage(TMsgKind::Plain, QString::fromUtf8(e.what()));
    }
}

} // namespace

QString SaveTables()
{
    return RunWithProgress([](TECRTables &tables) { return tables.TablesData(); });
}

void RestoreTables()
{
    try {
        RunWithProgress([](TECRTables &tables) { tables.SetTablesData(QString()); });
    } catch (...) {
        ShowTablesError(std::current_exception());
    }
}

bool VerifyTables()
{
    try {
        return RunWithProgress([](TECRTables &tables) { return tables.Verify(); });
    } catch (...) {
        ShowTablesError(std::current_exception());
        return false;
    }
}

QString VerifyErrorText()
{
    const TVerifyError &e = LastVerifyError;
    try {
        return QStringLiteral("Ошибка при провертке таблицы: ") + FromAnsi(e.TableName) + QStringLiteral(" [")
            + QString::number(e.Table) + QStringLiteral("]\r\n") + QStringLiteral("Строка: ") + QString::number(e.Row)
            + QStringLiteral(" , столбец: ") + QString::number(e.Number) + QStringLiteral("\r\n")
            + QStringLiteral("Значение из таблицы: ") + (e.IsInt ? QString::number(e.TableInt) : FromAnsi(e.TableStr))
            + QStringLiteral(", значение из файла: ") + (e.IsInt ? QString::number(e.FileInt) : FromAnsi(e.FileStr));
    } catch (...) {
        return {};
    }
}

} // namespace tessaro
