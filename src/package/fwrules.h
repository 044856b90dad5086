#pragma once

#include "util/context.h"
#include "util/datetime.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/uiport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessaro {

enum TUpdateStep { usStart, usBegin, usBootloader, usFirmware, usEnd, usFinish };
enum TStatus { stOk, stError };

// The identity of a connected device; -1 marks an unknown number. Texts are in the ANSI code page.
struct TECRFwInfo
{
    QByteArray firmware;
    qint32 build = -1;
    qint32 bootloader = -1;
    TDateTime date = -1;
    QByteArray name;
    QByteArray Inn;
    TUpdateStep Step = usStart;
    TStatus Status = stOk;
    QByteArray Message;
};

// One settings-table change made after flashing.
struct TUpdateTable
{
    qint32 table = 0;
    qint32 row = 0;
    qint32 field = 0;
    qint32 _type = 0; // 0: intvalue, 1: strvalue, 2: strvalue is a raw command in hex, else nothing
    qint32 intvalue = 0;
    QByteArray strvalue; // ANSI code page
};
using TUpdateTables = QList<TUpdateTable>;

// One rule of rules.json. Texts are in the ANSI code page.
struct TFWRule
{
    qint32 level = 0; // 1: bootloader rule, 2: firmware rule
    QString filename;
    bool savesetting = false;
    qint32 bootloader = 0;
    QByteArray firmware;
    qint32 build = 0;
    TDateTime date = 0;
    QByteArray info;
    qint32 blver = 0;
    QByteArray fwver;
    qint32 fwbuild = 0;
    TDateTime fwdate = 0;
    TUpdateTables updatetables;
    bool downallowed = false;
};
using TFWRules = QList<TFWRule>;

// Appends one rule per element of the file's "RULES" array, each read once into typed values.
// False, with error saying why and the list emptied, when the file has no such array, when an
// element lacks "level", "bootloader" or "file", or when a member that decides what is flashed,
// where or with which table changes has the wrong JSON type or a number outside its type: such a
// rule would otherwise match registers it was never meant for. Members that are absent take their
// defaults. An informational member ("date", "fwdate", "info") that cannot be read keeps its
// fallback and adds the message to show for it to notes. error and notes are emptied first, and
// notes again on failure; nothing is shown here. A file that cannot be read raises EInOutError;
// one that is larger than the bound (checked before reading), not UTF-8, not JSON or nested too
// deep raises EConvertError.
bool LoadRules(const QString &fileName, TFWRules &rules, QString &error, QStringList &notes,
               TInputBound bound = TInputKind::Rules);
// One element; index is its position in "RULES", for the message in error.
bool ParseRule(const TJson &ruleObject, int index, TFWRule &rule, QString &error, QStringList &notes);
// The index of the first rule of that level that applies to the device, or -1.
int FindRule(const TECRFwInfo &identity, const TFWRules &rules, int level);
// True when a rule's "file" names a file inside the package folder: not empty, not absolute, no
// drive letter and no ".." step. A rule naming anything else is never flashed.
bool IsInsidePackage(const QString &name);
// True when every file the rules name is in folder. A name that is absolute or contains ".." never
// counts as present: a rule may not reach outside the package.
bool CheckRuleFiles(const QString &folder, const TFWRules &rules);

// Ctrl+Alt+O of the main window: rules chosen by the user replace rules; the files are looked for
// beside the chosen file. The dialog starts in initialFolder.
void OpenRulesFile(TContext &context, const QString &initialFolder, TFWRules &rules);

// The rules as JSON, for tools and logs.
TJson RulesToJson(const TFWRules &rules);

} // namespace tessaro
