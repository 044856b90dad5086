/*
 * An in-memory register for table tests. TScriptedBackend answers driver calls from a shared
 * TScriptedRegister. A test holding the same pointer sets up tables, status and faults first, then
 * inspects Calls and cell values. Only status, table-structure, read and write calls are served.
 * Every call is logged, and its code and text are set on the properties.
 */
#include "scriptedregister.h"

namespace tessaro::test {
namespace {

class TScriptedBackend : public IMirvaltBackend
{
public:
    explicit TScriptedBackend(std::shared_ptr<TScriptedRegister> reg)
        : FReg(std::move(reg))
    { }

    // Table calls are logged as the method text followed by table/row/field and password, for
    // example "18/1/1 pw=30", so CountCalls can match them by prefix.
    int Call(TMirvaltMethod name, TMirvaltProperties &p) override
    {
        const QString method = MirvaltMethodText(name);
        int code = 0;
        if (name == TMirvaltMethod::GetECRStatus) {
            FReg->Calls << method;
            code = FReg->StatusCode;
            // The serial is set only on success, so a scripted failing status leaves SerialNumber
            // as it was.
            if (code == 0)
                p.SerialNumber = FReg->StatusSerial;
        } else if (name == TMirvaltMethod::GetTableStruct) {
            FReg->Calls << QStringLiteral("GetTableStruct %1").arg(p.TableNumber);
            code = TableStruct(p);
        } else if (name == TMirvaltMethod::ReadTable || name == TMirvaltMethod::WriteTable) {
            FReg->Calls << QStringLiteral("%1 %2/%3/%4 pw=%5")
                               .arg(method)
                               .arg(p.TableNumber)
                               .arg(p.RowNumber)
                               .arg(p.FieldNumber)
                               .arg(p.Password);
            code = name == TMirvaltMethod::ReadTable ? Read(p) : Write(p);
        } else {
            FReg->Calls << method;
            // Any other method is logged and answered with -6.
            code = -6;
        }
        // The code and its text are set on every branch, faults and -6 included.
        p.ResultCode = code;
        p.ResultCodeDescription = ScriptedCodeText(code);
        return code;
    }
    int UpdateFirmwareStatus(TMirvaltProperties &) override { return 0; }
    QString UpdateFirmwareStatusMessage(TMirvaltProperties &) override { return {}; }

private:
    std::shared_ptr<TScriptedRegister> FReg;

    int TableStruct(TMirvaltProperties &p)
    {
        // A scripted code for the table is checked before its contents and is never removed, so
        // every GetTableStruct on that table returns it.
        if (const auto fault = FReg->TableStructCodes.find(p.TableNumber); fault != FReg->TableStructCodes.end())
            return fault->second;
        const auto it = FReg->Tables.find(p.TableNumber);
        // An unknown table gives 93. A known one reports its name, row count and field count.
        if (it == FReg->Tables.end())
            return 93;
        p.TableName = it->second.Name;
        p.RowNumber = it->second.Rows;
        p.FieldNumber = int(it->second.Fields.size());
        return 0;
    }

    TScriptedField *Cell(const TMirvaltProperties &p)
    {
        const auto it = FReg->Tables.find(p.TableNumber);
        // Rows and fields count from 1, so field 3 of a two-field table, or row 0, gives null.
        if (it == FReg->Tables.end() || p.RowNumber < 1 || p.RowNumber > it->second.Rows || p.FieldNumber < 1
            || p.FieldNumber > int(it->second.Fields.size()))
            return nullptr;
        return &it->second.Fields[p.FieldNumber - 1];
    }

    int Read(TMirvaltProperties &p)
    {
        const TCell cell {p.TableNumber, p.RowNumber, p.FieldNumber};
        // A read fault is erased once it fires, so a second read of the same cell returns the real
        // value.
        if (const auto fault = FReg->ReadFaults.find(cell); fault != FReg->ReadFaults.end()) {
            const int code = fault->second;
            FReg->ReadFaults.erase(fault);
            return code;
        }
        const TScriptedField *f = Cell(p);
        if (!f)
            return 94;
        // Values are indexed by the zero-based row, and .at() throws if a field holds fewer values
        // than the table's Rows.
        const int row = p.RowNumber - 1;
        p.FieldName = f->Name;
        p.FieldSize = f->Size;
        // IsText goes into FieldType as it is. A text field reports integer 0, and an integer
        // field also gives its value as a decimal string.
        p.FieldType = f->IsText;
        p.MINValueOfField = f->Min;
        p.MAXValueOfField = f->Max;
        p.ValueOfFieldInteger = f->IsText ? 0 : f->Ints.at(row);
        p.ValueOfFieldString = f->IsText ? f->Texts.at(row) : QString::number(f->Ints.at(row));
        return 0;
    }

    int Write(TMirvaltProperties &p)
    {
        // Write faults are never erased, unlike read faults, so every write to that cell fails
        // with the same code.
        if (const auto fault = FReg->WriteFaults.find({p.TableNumber, p.RowNumber, p.FieldNumber});
            fault != FReg->WriteFaults.end())
            return fault->second;
        TScriptedField *f = Cell(p);
        if (!f)
            return 94;
        if (f->IsText)
            f->Texts[p.RowNumber - 1] = p.ValueOfFieldString;
        else
            f->Ints[p.RowNumber - 1] = p.ValueOfFieldInteger;
        return 0;
    }
};

} // namespace

// Status reports the serial, and table 18 has one row whose single text field holds it, so reading
// 18/1/1 returns the serial.
std::shared_ptr<TScriptedRegister> TScriptedRegister::WithSerial(const QString &serial)
{
    auto reg = std::make_shared<TScriptedRegister>();
    reg->StatusSerial = serial;
    TScriptedField serialField {QStringLiteral("Заводской номер"), true, 16, 0, 0, {}, {serial}};
    reg->Tables[18] = TScriptedTable {QStringLiteral("Fiscal data"), 1, {serialField}};
    return reg;
}

// Matching is by plain prefix, so "ReadTable 1" also counts the calls on table 18.
int TScriptedRegister::CountCalls(const QString &prefix) const
{
    int n = 0;
    for (const QString &call : Calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

std::unique_ptr<IMirvaltBackend> ScriptedBackend(std::shared_ptr<TScriptedRegister> reg)
{
    return std::make_unique<TScriptedBackend>(std::move(reg));
}

QString ScriptedCodeText(int code)
{
    // Code 0 gives a fixed no-error text. Any other code gives its number, for example "Код 94".
    return code == 0 ? QStringLiteral("Ошибок нет") : QStringLiteral("Код %1").arg(code);
}

} // namespace tessaro::test
