/*
 * Backs the table-level tests with a register held in memory. ScriptedBackend builds a
 * TScriptedBackend whose status and table handlers, and its fallback, all route into one
 * TRegisterAnswers. That object reads and changes the TScriptedRegister the test keeps a shared
 * pointer to. Each answer first records the call in Calls, then checks the register's chosen fault
 * codes, and only then consults the tables. Because the register is shared, a test can change
 * tables or faults between calls and inspect written values afterwards. Codes queued on the
 * backend itself still come before these handlers.
 */
#include "scriptedregister.h"

#include "scriptedbackend.h"

namespace tessaro::test {
namespace {

// The register's answers, given to the one scripted backend as its handlers.
class TRegisterAnswers
{
public:
    explicit TRegisterAnswers(std::shared_ptr<TScriptedRegister> reg)
        : FReg(std::move(reg))
    { }

    int Status(TMirvaltProperties &p)
    {
        FReg->Calls << QStringLiteral("GetECRStatus");
        const int code = FReg->StatusCode;
        // The serial is only filled on success; a failing status leaves SerialNumber as the caller
        // had it.
        if (code == 0)
            p.SerialNumber = FReg->StatusSerial;
        return code;
    }

    int TableStruct(TMirvaltProperties &p)
    {
        FReg->Calls << QStringLiteral("GetTableStruct %1").arg(p.TableNumber);
        // A chosen code wins even when the table exists, and it applies on every call.
        if (const auto fault = FReg->TableStructCodes.find(p.TableNumber); fault != FReg->TableStructCodes.end())
            return fault->second;
        const auto it = FReg->Tables.find(p.TableNumber);
        // 93 for an absent table and 94 below for an absent row or field, so tests can tell the
        // two apart.
        if (it == FReg->Tables.end())
            return 93;
        p.TableName = it->second.Name;
        p.RowNumber = it->second.Rows;
        p.FieldNumber = int(it->second.Fields.size());
        return 0;
    }

    int Read(TMirvaltProperties &p)
    {
        RecordCell(QStringLiteral("ReadTable"), p);
        const TCell cell {p.TableNumber, p.RowNumber, p.FieldNumber};
        // Read faults are erased once used, so a test that sets one failure sees the retry
        // succeed.
        if (const auto fault = FReg->ReadFaults.find(cell); fault != FReg->ReadFaults.end()) {
            const int code = fault->second;
            FReg->ReadFaults.erase(fault);
            return code;
        }
        const TScriptedField *f = Cell(p);
        if (!f)
            return 94;
        // Rows count from 1 in the call and from 0 in the vectors: row 1 reads Ints[0] or
        // Texts[0]. at() throws if the field holds fewer values than the table has rows.
        const int row = p.RowNumber - 1;
        p.FieldName = f->Name;
        p.FieldSize = f->Size;
        p.FieldType = f->IsText;
        p.MINValueOfField = f->Min;
        p.MAXValueOfField = f->Max;
        // A text field answers integer 0 with its text; an integer field answers the number with
        // its decimal text, e.g. 42 and "42".
        p.ValueOfFieldInteger = f->IsText ? 0 : f->Ints.at(row);
        p.ValueOfFieldString = f->IsText ? f->Texts.at(row) : QString::number(f->Ints.at(row));
        return 0;
    }

    int Write(TMirvaltProperties &p)
    {
        RecordCell(QStringLiteral("WriteTable"), p);
        // Unlike read faults these stay in the map, so every write to that cell fails with the
        // same code.
        if (const auto fault = FReg->WriteFaults.find({p.TableNumber, p.RowNumber, p.FieldNumber});
            fault != FReg->WriteFaults.end())
            return fault->second;
        TScriptedField *f = Cell(p);
        if (!f)
            return 94;
        // The value is stored in the register, so a later Read of the same cell returns it.
        if (f->IsText)
            f->Texts[p.RowNumber - 1] = p.ValueOfFieldString;
        else
            f->Ints[p.RowNumber - 1] = p.ValueOfFieldInteger;
        return 0;
    }

    // Any other method: recorded and refused.
    int Other(TMirvaltMethod method)
    {
        FReg->Calls << MirvaltMethodText(method);
        return -6;
    }

private:
    std::shared_ptr<TScriptedRegister> FReg;

    // Gives entries such as "ReadTable 18/1/1 pw=30" for table 18, row 1, field 1 and password 30.
    void RecordCell(const QString &method, const TMirvaltProperties &p)
    {
        FReg->Calls << QStringLiteral("%1 %2/%3/%4 pw=%5")
                           .arg(method)
                           .arg(p.TableNumber)
                           .arg(p.RowNumber)
                           .arg(p.FieldNumber)
                           .arg(p.Password);
    }

    TScriptedField *Cell(const TMirvaltProperties &p)
    {
        const auto it = FReg->Tables.find(p.TableNumber);
        // Rows and fields both count from 1; anything outside 1..Rows or 1..Fields.size() yields
        // null, which callers answer with 94.
        if (it == FReg->Tables.end() || p.RowNumber < 1 || p.RowNumber > it->second.Rows || p.FieldNumber < 1
            || p.FieldNumber > int(it->second.Fields.size()))
            return nullptr;
        return &it->second.Fields[p.FieldNumber - 1];
    }
};

} // namespace

std::shared_ptr<TScriptedRegister> TScriptedRegister::WithSerial(const QString &serial)
{
    auto reg = std::make_shared<TScriptedRegister>();
    reg->StatusSerial = serial;
    // A text field of size 16 whose single row holds the serial, matching Rows = 1 below.
    TScriptedField serialField {QStringLiteral("Заводской номер"), true, 16, 0, 0, {}, {serial}};
    reg->Tables[18] = TScriptedTable {QStringLiteral("Fiscal data"), 1, {serialField}};
    return reg;
}

int TScriptedRegister::CountCalls(const QString &prefix) const
{
    int n = 0;
    // A prefix match: "ReadTable" counts every cell read, and "ReadTable 18/" counts only those of
    // table 18.
    for (const QString &call : Calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

std::unique_ptr<IMirvaltBackend> ScriptedBackend(std::shared_ptr<TScriptedRegister> reg)
{
    // One answers object is captured by every lambda, so the register lives as long as the
    // backend's handlers.
    auto answers = std::make_shared<TRegisterAnswers>(std::move(reg));
    auto backend = std::make_unique<TScriptedBackend>();
    backend->On(TMirvaltMethod::GetECRStatus, [answers](TMirvaltProperties &p) { return answers->Status(p); });
    backend->On(TMirvaltMethod::GetTableStruct, [answers](TMirvaltProperties &p) { return answers->TableStruct(p); });
    backend->On(TMirvaltMethod::ReadTable, [answers](TMirvaltProperties &p) { return answers->Read(p); });
    backend->On(TMirvaltMethod::WriteTable, [answers](TMirvaltProperties &p) { return answers->Write(p); });
    backend->Fallback = [answers](TMirvaltMethod method, TMirvaltProperties &) {
        return answers->Other(method);
    };
    // Failing codes then read "Код N" instead of the backend's generic description.
    backend->Describe = ScriptedCodeText;
    return backend;
}

QString ScriptedCodeText(int code)
{
    return code == 0 ? QStringLiteral("Ошибок нет") : QStringLiteral("Код %1").arg(code);
}

} // namespace tessaro::test
