// Save, a flash that resets the settings, restore and verify, on the virtual register.
#include "device/untdriver.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualbackend.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualregister.h"
#include "fakeclock.h"
#include "fakeui.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "testcontext.h"
#include "testenv.h"
#include "virtualdevice.h"

#include <QFile>
#include <QUuid>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace tessaro::test {
namespace {

class TablesOnVirtualRegister : public ::testing::Test
{
protected:
    QString Base = NewTempDir(QStringLiteral("vtables"));
    QString Id = QStringLiteral("tables-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    TTestContext Ctx {[this] {
        return VirtualDeviceBackend(Id);
    }};
    TTableOperations Ops {Ctx};

    void SetUp() override
    {
        SetTablesBaseFolders(Base);
        virt::TNewDeviceOptions options;
        options.Id = Id;
        CreateVirtualDevice(options);
    }
    void TearDown() override { SetTablesBaseFolders(QString()); }

    void Edit(const std::function<void(virt::TVirtualState &)> &change) const { EditVirtualDevice(Id, change); }
    std::map<int, virt::TVirtualTable> Tables() const
    {
        virt::TVirtualStore store(virt::VirtualStatePath(Id));
        const virt::TVirtualState *s = store.Peek();
        return s ? s->Tables : std::map<int, virt::TVirtualTable> {};
    }
    static std::string Dump(const std::map<int, virt::TVirtualTable> &tables)
    {
        TJson all = TJson::array();
        for (const auto &[number, table] : tables)
            all.push_back(virt::TableToJson(table));
        return all.dump();
    }
    // The shop's own settings, which a flash resets.
    void Customise() const
    {
        Edit([](virt::TVirtualState &s) {
            s.Table(1)->Fields[12].Ints[0] = 12; // print brightness
            s.Table(2)->Fields[1].Texts[0] = QStringLiteral("Иванова И./смена 1");
            s.Table(4)->Fields[0].Texts[3] = QStringLiteral("Скидка \"10%\" по средам");
        });
    }
    void Flash(bool resetsSettings) const
    {
        Edit([resetsSettings](virt::TVirtualState &s) {
            s.Profile.ResetOnFlash = resetsSettings;
            virt::TFirmwareImage image;
            image.Firmware = QStringLiteral("C.2");
            image.Build = 22500;
            image.Date = QDate(2026, 10, 1);
            virt::ApplyFlash(s, image, tessaro::test::FakeClock().Now());
        });
    }
    // The tables the backup file holds cells of, and how many cells.
    static std::pair<std::set<int>, int> Saved(const QString &text)
    {
        const auto doc = nlohmann::json::parse(text.toStdString());
        std::set<int> tables;
        for (const auto &cell : doc["fields"])
            tables.insert(cell["Table"].get<int>());
        return {tables, int(doc["fields"].size())};
    }
    QString BackupPath() const { return Base + QStringLiteral("/ecrdata/0001110149000123/tables.json"); }
};

// Each call to Edit stores a new device state and each call to Ops reads the device again, so the
// order of the steps is the scenario. The customised tables are saved and verified, reset by a
// flash, restored from the kept backup and compared whole, and finally checked against a flash
// that does not reset them.
TEST_F(TablesOnVirtualRegister, SettingsSurviveAFlashThatResetsThem)
{
    Customise();
    const auto before = Tables();
    // Save gives the backup text, or nothing on failure. value_or turns a failed save into an
    // empty string, so the next assertion stops the test.
    const QString saved = Ops.Save().value_or(QString());
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(Ops.Verify());

    // With reset on, the flash returns the customised cells to their reset values, so the backup
    // no longer matches the device.
    Flash(true);
    EXPECT_FALSE(Ops.Verify());
    // Verify reports only the first mismatch. Table 1, Fields[12], Ints[0] is shown one-based as
    // row 1, column 13. The device now holds 8 and the file holds the customised 12.
    EXPECT_EQ(Ops.VerifyErrorText(),
              "Ошибка при провертке таблицы: Тип и режим кассы [1]\r\nСтрока: 1 , столбец: 13\r\n"
              "Значение из таблицы: 8, значение из файла: 12");

    // A second backup now holds the reset settings; the good one is kept beside it.
    EXPECT_NE(Ops.Save().value_or(saved), saved);
    // The second Save has moved the good backup to the ".1" name. Copying it back over the current
    // path makes Restore read the customised settings.
    const QString kept = BackupPath() + QStringLiteral(".1");
    ASSERT_TRUE(QFile::remove(BackupPath()));
    ASSERT_TRUE(QFile::copy(kept, BackupPath()));

    Ops.Restore();
    EXPECT_TRUE(Ops.Verify());
    // No user messages and no "log " progress events mean Restore wrote every cell without a
    // refusal.
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join('\n').toStdString();
    EXPECT_TRUE(Ui().ProgressEvents.filter("log ").isEmpty());
    // Dump orders tables by number, so this compares every table against the state taken before
    // the save.
    EXPECT_EQ(Dump(Tables()), Dump(before));

    // A restart moves the start counter and time of table 20; the backup still verifies.
    Flash(false);
    // Fields[8] of table 20 changes on a flash that keeps the settings, yet Verify still passes. A
    // difference in these cells alone does not fail it.
    EXPECT_NE(Tables().at(20).Fields[8].Ints, before.at(20).Fields[8].Ints);
    EXPECT_TRUE(Ops.Verify());
}

// Any device error while saving, whatever the answer, leaves the good backup current and alone.
TEST_F(TablesOnVirtualRegister, DeviceErrorsWhileSavingKeepThePreviousBackup)
{
    // The first Save must succeed. Its text is the reference that each failing case must leave on
    // disk byte for byte.
    const QString good = Ops.Save().value_or(QString());
    ASSERT_FALSE(good.isEmpty());
    // Each case puts one fault on one device method. code and count go to the fault entry; table,
    // row and field aim it at one cell. answers are queued for the yes/no prompts the save may
    // raise, and says is a fragment the user messages must contain.
    struct Case
    {
        const char *what;
        QString method;
        int code, count, table, row, field;
        std::deque<bool> answers;
        QString says;
    };
    const Case cases[] = {
        {"table 3 skipped", "GetTableStruct", 4, 1, 3, 0, 0, {true}, "таблица 3: (4)"},
        {"stopped at table 3", "GetTableStruct", 4, 1, 3, 0, 0, {false}, "чтение прервано"},
        {"cell left out", "ReadTable", 4, 1, 2, 5, 2, {true}, "таблица 2, строка 5, поле 2: (4)"},
        {"no answer", "GetECRStatus", 4, 1, 0, 0, 0, {}, "ККТ не ответила на запрос состояния"},
        // A device that never says "no such table".
        {"endless table list", "GetTableStruct", 0, -1, 0, 0, 0, {}, "список таблиц не закончился на таблице 255"},
    };
    // In the first two cases the same fault gets the answer true in one and false in the other.
    // The save fails either way.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The UI and the fault list are reset per case, so messages, answers and faults from an
        // earlier case cannot leak in.
        Ui().Reset();
        Ui().YesNoAnswers = c.answers;
        Edit([&](virt::TVirtualState &s) {
            s.Faults.clear();
            virt::TFaultEntry fault;
            fault.Method = c.method;
            fault.Code = c.code;
            fault.Count = c.count;
            fault.Table = c.table;
            fault.Row = c.row;
            fault.Field = c.field;
            s.Faults.push_back(fault);
        });
        // A save that met a fault returns an empty optional, whatever the prompts were answered.
        EXPECT_FALSE(Ops.Save()) << "saved";
        EXPECT_TRUE(Ui().Messages.join(u'\n').contains(c.says)) << Ui().Messages.join(u'\n').toStdString();
        // Every queued answer was used up, so each case raised at least as many prompts as answers
        // were given.
        EXPECT_TRUE(Ui().YesNoAnswers.empty());
        QFile file(BackupPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The current backup still holds the good text, compared as Latin-1 bytes of the saved
        // string.
        EXPECT_EQ(file.readAll(), good.toLatin1());
        // No ".1" file exists, so a failed save also skips the rotation that a successful second
        // save performs.
        EXPECT_FALSE(QFile::exists(BackupPath() + QStringLiteral(".1")));
    }
}

TEST_F(TablesOnVirtualRegister, RefusedWriteIsLoggedWhileTheRestIsRestored)
{
    // Customised settings are saved, then a reset flash makes every one of them differ, so Restore
    // has cells to write back.
    Customise();
    ASSERT_TRUE(Ops.Save());
    Flash(true);
    // Only the write of table 2, row 1, field 2 is refused, with code 51 and the description that
    // the log line must carry.
    Edit([](virt::TVirtualState &s) {
        virt::TFaultEntry refuse;
        refuse.Method = QStringLiteral("WriteTable");
        refuse.Code = 51;
        refuse.Description = QStringLiteral("Некорректный параметр");
        refuse.Table = 2;
        refuse.Row = 1;
        refuse.Field = 2;
        s.Faults.push_back(refuse);
    });

    // Restore reports failure because one write was refused, but it goes on writing the remaining
    // cells.
    EXPECT_FALSE(Ops.Restore());

    // The refusal becomes one progress event at info level. It holds the code, the description and
    // the table and field names, not their numbers.
    EXPECT_EQ(Ui().ProgressEvents.filter("log "),
              QStringList {"log info: 51 Ошибка: Некорректный параметр. Таблица: Пароли кассиров и администраторов. "
                           "Поле: Имя."});
    // The first mismatch Verify finds is in table 2, the refused cell; the other tables were
    // restored.
    EXPECT_FALSE(Ops.Verify());
    EXPECT_EQ(Ops.LastVerifyError().Table, 2);
    EXPECT_EQ(Tables().at(1).Fields[12].Ints[0], 12); // cells after the refused one were written
    EXPECT_EQ(Tables().at(4).Fields[0].Texts[3], "Скидка \"10%\" по средам");
}

} // namespace
} // namespace tessaro::test
