// tables.json as restore and verification read it, against a small scripted register. Only a
// backup of this very device may reach its cells.
#include "device/untdriver.h"
#include "fuzzsupport.h"
#include "log/logfile.h"
#include "scriptedregister.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/settings.h"

#include <nlohmann/json.hpp>

using namespace tessaro;
using tessaro::fuzz::Check;
using tessaro::test::TScriptedField;
using tessaro::test::TScriptedRegister;
using tessaro::test::TScriptedTable;

namespace {

const QString Serial = QStringLiteral("0001110149000123");

std::shared_ptr<TScriptedRegister> MakeRegister()
{
    auto reg = TScriptedRegister::WithSerial(Serial);
    TScriptedField password {QStringLiteral("Password"), false, 4, 0, 9999, {1, 2, 3}, {}};
    TScriptedField name {QStringLiteral("Name"),
                         true,
                         21,
                         0,
                         0,
                         {},
                         {QStringLiteral("Анна"), QStringLiteral("Борис"), QStringLiteral("Вера")}};
    reg->Tables[1] = TScriptedTable {QStringLiteral("Кассиры"), 3, {password, name}};
    return reg;
}

// Whether text, read as the program reads it (through the ANSI code page), is a backup of this
// device with a list of cells.
bool IsBackupOfDevice(const QByteArray &bytes)
{
    const QByteArray text = ToAnsi(FromAnsi(bytes));
    const nlohmann::json doc = ReadPlainJsonOrDiscarded(text, TInputKind::Backup);
    if (doc.is_discarded() || !doc.is_object())
        return false;
    const auto serial = doc.find("ecrSerial");
    const auto fields = doc.find("fields");
    return serial != doc.end() && serial->is_string() && QString::fromStdString(*serial) == Serial
        && fields != doc.end() && fields->is_array();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const fuzz::TScratchDir dir;
    SetTablesBaseFolders(dir.Path(), dir.Path() + QStringLiteral("/fallback"));
    const auto reg = MakeRegister();
    TDriver drv(test::ScriptedBackend(reg), Clock());
    TContext context {fuzz::QuietUi(), Clock(), ProcessSettings(), LogFile()};

    // Restore reads the whole file and checks it before the first write.
    {
        TECRTables tables(context, drv);
        fuzz::WriteFileBytes(tables.FileName(), bytes);
        try {
            tables.SetTablesData(QString());
        } catch (const Exception &) {
            // A damaged or foreign backup, or a refused cell, ends the restore with its error.
        }
        Check(reg->CountCalls(QStringLiteral("WriteTable")) == 0 || IsBackupOfDevice(bytes),
              "only a backup of this device is written to it");
    }

    // Verification reads every line.
    {
        TECRTables tables(context, drv);
        bool same = false;
        TVerifyError mismatch;
        try {
            same = tables.Verify(mismatch);
        } catch (const Exception &) { }
        Check(!same || IsBackupOfDevice(bytes), "only a backup of this device can match it");
    }
    SetTablesBaseFolders(QString());
    return 0;
}
