#pragma once

#include "device/mirvalt.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace tessaro::test {

// A small register in memory for the table operations: its tables, and chosen codes for chosen
// calls. Every call is recorded so tests can see what reached the device.
struct TScriptedField
{
    QString Name;
    bool IsText = false;
    int Size = 4;
    int Min = 0;
    int Max = 255;
    std::vector<int> Ints; // per row, integer fields
    QStringList Texts; // per row, text fields
};

struct TScriptedTable
{
    QString Name;
    int Rows = 1;
    std::vector<TScriptedField> Fields;
};

using TCell = std::tuple<int, int, int>; // table, row, field

struct TScriptedRegister
{
    // By number. GetTableStruct answers 93 for a number not here, so the list a reader makes ends at
    // the first gap; table 18 (the serial) is read directly all the same.
    std::map<int, TScriptedTable> Tables;
    QString StatusSerial; // SerialNumber after GetECRStatus
    int StatusCode = 0;
    std::map<int, int> TableStructCodes; // table -> code, every call
    std::map<TCell, int> ReadFaults; // cell -> code, once
    std::map<TCell, int> WriteFaults; // cell -> code, every call
    // Every call as "Method t/r/f pw=N" (cell methods) or "Method".
    QStringList Calls;

    // A register whose table 18 holds the serial in row 1, field 1.
    static std::shared_ptr<TScriptedRegister> WithSerial(const QString &serial);

    TScriptedField &Field(int table, int field) { return Tables.at(table).Fields.at(field - 1); }
    int CountCalls(const QString &prefix) const;
};

// A driver whose calls go to reg.
std::unique_ptr<IMirvaltBackend> ScriptedBackend(std::shared_ptr<TScriptedRegister> reg);

// The description the register gives for every code it answers.
QString ScriptedCodeText(int code);

} // namespace tessaro::test
