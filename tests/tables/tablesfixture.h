#pragma once

#include "device/untdriver.h"
#include "fakeui.h"
#include "scriptedregister.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "testcontext.h"
#include "testenv.h"
#include "util/codepage.h"

#include "testfiles.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tessaro::test {

// Each test gets its own ecrdata base folder, a scripted register with serial "0001110149000123"
// behind the context's driver, and table operations with a clean verification record.
class TablesTest : public ::testing::Test
{
protected:
    QString Base;
    std::shared_ptr<TScriptedRegister> Reg = TScriptedRegister::WithSerial(QStringLiteral("0001110149000123"));
    TTestContext Ctx {[this] {
        return ScriptedBackend(Reg);
    }};
    TTableOperations Ops {Ctx};

    void SetUp() override
    {
        Base = NewTempDir(QStringLiteral("tables"));
        SetTablesBaseFolders(Base, Base + QStringLiteral("/fallback"));
    }
    void TearDown() override { SetTablesBaseFolders(QString()); }

    QString BackupPath() const { return Base + QStringLiteral("/ecrdata/0001110149000123/tables.json"); }

    // Table 1 "Cashiers": 3 rows; field 1 integer "Password", field 2 text "Name".
    void AddCashiers()
    {
        TScriptedField password {QStringLiteral("Password"), false, 4, 0, 9999, {1, 2, 3}, {}};
        TScriptedField name {QStringLiteral("Name"),
                             true,
                             21,
                             0,
                             0,
                             {},
                             {QStringLiteral("Анна"), QStringLiteral("Борис"), QStringLiteral("Вера")}};
        Reg->Tables[1] = TScriptedTable {QStringLiteral("Кассиры"), 3, {password, name}};
    }

    // Empty tables 1 to 17, so that table 18 is listed too.
    void ListTable18()
    {
        for (int n = 1; n < 18; ++n)
            Reg->Tables.try_emplace(n, TScriptedTable {QStringLiteral("T%1").arg(n), 0, {}});
    }
};

} // namespace tessaro::test
