#pragma once

#include "util/jsonwriter.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <map>
#include <optional>
#include <vector>

namespace tessaro::virt {

// One field (column) of a settings table, with its value in every row. Text values are kept as
// the device keeps them: only characters of the ANSI code page survive a write.
struct TVirtualField
{
    QString Name;
    bool IsText = false;
    int Size = 1; // bytes the field takes on the device (the text length limit for text fields)
    qint64 Min = 0;
    qint64 Max = 0;
    std::vector<qint64> Ints; // one per row, integer fields only
    QStringList Texts; // one per row, text fields only
};

struct TVirtualTable
{
    int Number = 0;
    QString Name;
    int Rows = 0;
    std::vector<TVirtualField> Fields;
};

// One entry of the fault plan. Method is a driver method name, "*" for every method that talks
// to the device, or one of dfu-sim's own steps ("DfuDownload"). Table/Row/Field, when non-zero,
// narrow the entry to calls addressing that cell.
struct TFaultEntry
{
    QString Method;
    int Code = 0;
    int Count = -1; // calls it still answers; -1: every call
    bool AfterFlash = false; // dormant until the next flash
    int Table = 0;
    int Row = 0;
    int Field = 0;
    QString Action; // DfuDownload: "fail" (default), "nodone" or "slow" (Code: milliseconds before writing)
    QString Description; // replaces the code's usual description when set
};

// How this device behaves around a flash.
struct TVirtualProfile
{
    bool ResetOnFlash = false; // settings back to factory values after a flash
    int NotInitialisedCode = 0; // ReadSerialNumber answers this after a flash until reset (0: never)
    int XModemPolls = 4; // status polls a transfer takes before the image is applied
    int LoaderDigits = 0; // LoaderVersion padded with zeros to this width
    bool CheckWritePassword = true;
};

// The firmware transfer the driver runs itself (XModem), advanced by status polls.
struct TXModemState
{
    int Status = 0; // 1 while running
    int Poll = 0;
    int Polls = 0;
    QString Message;
    QString ImageHeader; // the header line of the image being transferred
};

struct TPrintedLine
{
    int Font = 0; // 0: printed with wrapping
    QString Text;
};

struct TTagRecord
{
    QString Method;
    int Number = 0;
    int Type = 0;
    QString Value;
};

struct TVirtualFont
{
    int PrintWidth = 0;
    int CharWidth = 0;
};

// Everything one virtual register is. The serial, taxpayer number and name live in table 18,
// row 1 (fields 1, 2 and 7), as on the device.
struct TVirtualState
{
    QString Id;
    qint64 Generation = 0;

    QString Firmware;
    int Build = 0;
    QDate FirmwareDate;
    int Bootloader = 0;
    int Mode = 4;
    bool Dfu = false;
    bool Initialised = true;
    int FlashCount = 0;
    int SysAdminPassword = 30;
    bool PointPosition = true;

    QDate DeviceDate;
    QTime DeviceTime;
    std::optional<QDate> PendingDate; // set, waiting for ConfirmDate
    int ModeBeforeDate = 4;

    std::map<int, QVariant> Params; // model parameters: bool or int
    std::vector<TVirtualFont> Fonts; // font 1 is Fonts[0]
    std::map<int, TVirtualTable> Tables;

    TVirtualProfile Profile;
    std::vector<TFaultEntry> Faults;
    QString SerialAfterFlash;

    TXModemState XModem;

    // What the device received.
    QStringList Commands;
    std::map<QString, QString> Responses; // command (hex, upper case) -> answer (hex)
    std::vector<TPrintedLine> Printed;
    std::vector<TTagRecord> Tags;

    TVirtualTable *Table(int number);
    const TVirtualTable *Table(int number) const;
    // Text of a cell; empty when the cell does not exist or is not a text cell.
    QString CellText(int table, int row, int field) const;
    void SetCellText(int table, int row, int field, const QString &text);

    QString Serial() const { return CellText(18, 1, 1); }
    QString Inn() const { return CellText(18, 1, 2); }
    QString Name() const { return CellText(18, 1, 7); }
    // Characters 7 to 10 of the serial.
    QString ModelCode() const { return Serial().mid(6, 4); }
};

// Journals keep this many entries (the oldest go first), so the state file stays small.
inline constexpr int JournalLimit = 1000;

TJson StateToJson(const TVirtualState &state);
// The identity part of the state (what a device reports about itself); serial, name and taxpayer
// number are shown from table 18, which holds them.
TJson IdentityToJson(const TVirtualState &state);
// Throws tessaro::Exception when the document is not a virtual register's state, or asks for
// a number outside its field's type or more table cells than any register has.
TVirtualState StateFromJson(const TJson &json);
// The same from the file's text, which must also pass the JSON reading bounds.
TVirtualState StateFromText(const QByteArray &text);

TJson TableToJson(const TVirtualTable &table);
TJson FaultToJson(const TFaultEntry &fault);
TFaultEntry FaultFromJson(const TJson &json);

inline const QString DateFormat = QStringLiteral("yyyy-MM-dd");

} // namespace tessaro::virt
