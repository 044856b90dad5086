// Writing the backup back to the device, and comparing the device with it.
#include "fifoguard.h"
#include "tablesfixture.h"
#include "util/settings.h"

#include <nlohmann/json.hpp>

namespace tessaro::test {
namespace {

// Each test starts with the three cashiers already saved, so the device and tables.json agree
// until the test changes a scripted cell.
class TablesRestore : public TablesTest
{
protected:
    // The cashiers saved to tables.json; the progress and messages of the save are forgotten.
    void SetUp() override
    {
        // The base SetUp must run first, since it creates Base and points the tables folders at
        // it; only then does Save write to BackupPath().
        TablesTest::SetUp();
        AddCashiers();
        // An ASSERT here stops the test, so no case runs against a backup that was never written.
        ASSERT_TRUE(Ops.Save());
        // Resetting the UI and clearing the call log means later checks see only the restore's
        // messages, progress and device calls, not the save's.
        Ui().Reset();
        Reg->Calls.clear();
    }
    // Gives direct access to the device's cells: field 1 of table 1 holds the passwords and field
    // 2 the names, indexed by row minus one.
    TScriptedField &Passwords() { return Reg->Field(1, 1); }
    TScriptedField &Names() { return Reg->Field(1, 2); }
    // The call log keeps its order; each write entry reads "WriteTable table/row/field
    // pw=password", as the expected strings show.
    QStringList Writes() const { return Reg->Calls.filter(QStringLiteral("WriteTable")); }
};

TEST_F(TablesRestore, WritesOnlyTheCellsThatDifferWithTheAdminPassword)
{
    // Only row 2 now differs from the saved {1, 2, 3}.
    Passwords().Ints = {1, 0, 3};
    // Index 2 is row 3, so the write below names cell 1/3/2.
    Names().Texts[2] = QString();

    Ops.Restore();

    // Without an AdminPassword setting, both writes use password 30.
    EXPECT_EQ(Writes(), (QStringList {"WriteTable 1/2/1 pw=30", "WriteTable 1/3/2 pw=30"}));
    // Three rows times two fields gives six reads, including the four cells that already match.
    EXPECT_EQ(Reg->CountCalls("ReadTable 1/"), 6); // every saved cell is read
    EXPECT_EQ(Passwords().Ints, (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(Names().Texts[2], "Вера");
    EXPECT_TRUE(Ui().Messages.isEmpty());
    // The restore leaves the device equal to the file again.
    EXPECT_TRUE(Ops.Verify());
}

TEST_F(TablesRestore, AdminPasswordComesFromTheSettings)
{
    // The setting is read at restore time, and it is removed right after the call so later tests
    // get the default of 30 again.
    OpenProgramRegistry()->setValue("AdminPassword", 7);
    // Only row 1's password differs, so exactly one write is expected.
    Passwords().Ints[0] = 9;
    Ops.Restore();
    OpenProgramRegistry()->remove("AdminPassword");
    EXPECT_EQ(Writes(), QStringList {"WriteTable 1/1/1 pw=7"});
    // The comparison read before the write uses the same password.
    EXPECT_EQ(Reg->CountCalls("ReadTable 1/1/1 pw=7"), 1);
}

// A refused cell does not stop the others, but the restore is not a success: the message names
// every refused cell and where the backup is.
TEST_F(TablesRestore, RefusedWritesAreListedAndTheRestGoesOn)
{
    // All six cells now differ from the backup, so every one of them is written.
    Passwords().Ints = {0, 0, 0};
    Names().Texts = QStringList {"x", "y", "z"};
    // Keys are {table, row, field}: row 2's name is refused with code 7 and row 3's password with
    // code 8.
    Reg->WriteFaults[{1, 2, 2}] = 7;
    Reg->WriteFaults[{1, 3, 1}] = 8;

    EXPECT_FALSE(Ops.Restore());

    // All six cells are attempted, and the two refusals do not end the loop.
    EXPECT_EQ(Writes().size(), 6);
    // Rows 1 and 2 are back, while row 3 keeps the 0 the device refused to overwrite.
    EXPECT_EQ(Passwords().Ints, (std::vector<int> {1, 2, 0}));
    EXPECT_EQ(Names().Texts, (QStringList {"Анна", "y", "Вера"}));
    // The log follows write order, field by field and then row by row, so row 3's password (code
    // 8) comes before row 2's name (code 7).
    EXPECT_EQ(Ui().ProgressEvents.filter("log "),
              (QStringList {"log info: 8 Ошибка: Код 8. Таблица: Кассиры. Поле: Password.",
                            "log info: 7 Ошибка: Код 7. Таблица: Кассиры. Поле: Name."}));
    // The message gives the count as refused of total (2 of 6), names the cells in the same order
    // separated by ";\r\n", ends the list with "." and then gives the backup path with native
    // separators.
    EXPECT_EQ(Ui().Messages,
              QStringList {QStringLiteral("plain: Не удалось восстановить 2 из 6 ячеек таблиц:\r\n"
                                          "таблица 1 (Кассиры), строка 3, поле 1 (Password): (8) Код 8;\r\n"
                                          "таблица 1 (Кассиры), строка 2, поле 2 (Name): (7) Код 7.\r\n"
                                          "Резервная копия сохранена: %1")
                               .arg(QDir::toNativeSeparators(BackupPath()))});
    // A failed restore leaves the backup file in place.
    EXPECT_TRUE(QFile::exists(BackupPath()));
}

TEST_F(TablesRestore, EveryRefusedCellIsNamedHoweverMany)
{
    // One integer field over 30 rows, all holding 5.
    TScriptedField counter {QStringLiteral("N"), false, 4, 0, 99, std::vector<int>(30, 5), {}};
    Reg->Tables[2] = TScriptedTable {QStringLiteral("Many"), 30, {counter}};
    // Saving again puts table 2 into the backup, so it holds 6 + 30 = 36 cells.
    ASSERT_TRUE(Ops.Save());
    // Every row of table 2 now differs, and every write to it is refused.
    Reg->Field(2, 1).Ints = std::vector<int>(30, 0);
    for (int row = 1; row <= 30; ++row)
        Reg->WriteFaults[{2, row, 1}] = 7;
    // Only the restore's message is counted below.
    Ui().Reset();

    EXPECT_FALSE(Ops.Restore());
    ASSERT_EQ(Ui().Messages.size(), 1);
    // Thirty of the 36 cells fail; the six cashier cells still match and are not written.
    EXPECT_TRUE(Ui().Messages[0].contains("Не удалось восстановить 30 из 36 ячеек")) << Ui().Messages[0].toStdString();
    // All 30 refused cells appear in the one message, while the list of cells the register lacks
    // stops after 20.
    for (int row = 1; row <= 30; ++row)
        EXPECT_TRUE(Ui().Messages[0].contains(QStringLiteral("таблица 2 (Many), строка %1, поле 1 (N)").arg(row)))
            << row;
}

TEST_F(TablesRestore, ProgressNamesTheTableByItsNumber)
{
    Ops.Restore();
    const QStringList &events = Ui().ProgressEvents;
    // One show, one update for each of the six cells and one hide make 8 events.
    ASSERT_EQ(events.size(), 8);
    EXPECT_TRUE(events[0].contains("\"caption\":\"\\u0412\\u043E\\u0441\\u0441\\u0442")) << events[0].toStdString();
    EXPECT_EQ(events[6],
              "progress: {\"progress\":{\"progress1\":1,\"progress2\":6,\"label1\":\"\\u041A\\u0430\\u0441"
              "\\u0441\\u0438\\u0440\\u044B\",\"label2\":\"Name\"}}");
    EXPECT_EQ(events[7], "hide");
}

TEST_F(TablesRestore, VerifyStopsAtTheFirstMismatchAndReportsIt)
{
    // Each case makes a change, then gives the number of reads verification should stop after and
    // the report expected.
    struct Case
    {
        std::function<void()> change;
        int reads;
        QString report;
    };
    const Case cases[] = {
        {[this] {
             // Row 2 is the first mismatch in read order, so verification stops after two reads
             // and never reaches row 3.
             Passwords().Ints = {1, 20, 30};
         },
         2,
         "Ошибка при провертке таблицы: Кассиры [1]\r\nСтрока: 2 , столбец: 1\r\n"
         "Значение из таблицы: 20, значение из файла: 2"},
        {[this] { Names().Texts[0] = QStringLiteral("Алла"); }, 4,
         "Ошибка при провертке таблицы: Кассиры [1]\r\nСтрока: 1 , столбец: 2\r\n"
         "Значение из таблицы: Алла, значение из файла: Анна"},
    };
    for (const Case &c : cases) {
        // The read count tells the two cases apart in failure output.
        SCOPED_TRACE(c.reads);
        // Each case counts only its own reads.
        Reg->Calls.clear();
        c.change();
        EXPECT_FALSE(Ops.Verify());
        EXPECT_EQ(Ops.VerifyErrorText(), c.report);
        EXPECT_EQ(Reg->CountCalls("ReadTable 1/"), c.reads);
        // Restoring puts the saved values back, so the next case starts from a device equal to the
        // file.
        Ops.Restore();
    }
}

TEST_F(TablesRestore, VerifyReportsACellItCannotRead)
{
    // The read of row 3's name fails with -1, and the report shows the read error text where the
    // table value would go.
    Reg->ReadFaults[{1, 3, 2}] = -1;
    EXPECT_FALSE(Ops.Verify());
    EXPECT_EQ(Ops.VerifyErrorText(),
              "Ошибка при провертке таблицы: Кассиры [1]\r\nСтрока: 3 , столбец: 2\r\n"
              "Значение из таблицы: Ошибка: (-1) Код -1, значение из файла: Вера");
}

TEST(TablesVerifyError, ReportBeforeAnyMismatchIsTheEmptyTemplate)
{
    // A context built without a scripted backend is enough, since producing the text needs no
    // device.
    TTestContext context;
    const TTableOperations tables(context);
    // With no mismatch recorded, the report has an empty name and zero table, row and column.
    EXPECT_EQ(tables.VerifyErrorText(),
              "Ошибка при провертке таблицы:  [0]\r\nСтрока: 0 , столбец: 0\r\n"
              "Значение из таблицы: , значение из файла: ");
}

// Backups edited or made by hand.
class TablesRestoreFromFile : public TablesTest
{
protected:
    // Table 20 has one row of ten integer fields F1 to F10, and field f holds the value f.
    void SetUp() override
    {
        TablesTest::SetUp();
        Reg->Tables[20] = TScriptedTable {QStringLiteral("Сеть"), 1, {}};
        for (int f = 1; f <= 10; ++f)
            Reg->Tables[20].Fields.push_back(TScriptedField {QStringLiteral("F%1").arg(f), false, 4, 0, 99, {f}, {}});
    }
    // An indent of -1 makes nlohmann dump the document on one line. The folder is created first
    // because these tests never save.
    void WriteBackup(const nlohmann::json &fields, const QString &serial = QStringLiteral("0001110149000123"),
                     int indent = -1)
    {
        const nlohmann::json doc = {{"ecrSerial", serial.toStdString()}, {"fields", fields}};
        QDir().mkpath(QFileInfo(BackupPath()).path());
        WriteFile(BackupPath(), QByteArray::fromStdString(doc.dump(indent)));
    }
    // Builds one integer cell. Name is always "F", and FieldType 0 marks an integer.
    static nlohmann::json Cell(int table, int row, int field, int value)
    {
        return {{"Table", table}, {"Row", row},     {"Number", field},
                {"Name", "F"},    {"FieldType", 0}, {"IntValue", value}};
    }
};

TEST_F(TablesRestoreFromFile, TwoNetworkCellsNeverFailVerification)
{
    // Fields 9 and 10 hold 9 and 10 on the device, yet a file value of 77 for them still verifies;
    // field 8 matches.
    WriteBackup({Cell(20, 1, 9, 77), Cell(20, 1, 10, 77), Cell(20, 1, 8, 8)});
    EXPECT_TRUE(Ops.Verify());
    WriteBackup({Cell(20, 1, 9, 77), Cell(20, 1, 8, 77)});
    // A 77 in field 8 is a real mismatch, and Number reports the field.
    EXPECT_FALSE(Ops.Verify());
    EXPECT_EQ(Ops.LastVerifyError().Number, 8);
}

// The whole backup is checked before the first write: a damaged, foreign or oversized file changes
// nothing on the device, and both restore and verification say why.
TEST_F(TablesRestoreFromFile, UnusableBackupWritesNothingAndSaysWhy)
{
    // A valid cell for table 20, field 4.
    const QByteArray good = R"({"Table":20,"Row":1,"Number":4,"Name":"F","FieldType":0,"IntValue":44})";
    // Six valid cells come before the case's seventh, so the error names element 7, counting from
    // 1, and the valid cells before it must not be written either.
    const auto withSeventh = [&](const QByteArray &seventh) {
        QByteArray fields;
        for (int i = 0; i < 6; ++i)
            fields += good + ',';
        return R"({"ecrSerial":"0001110149000123","fields":[)" + fields + seventh + "]}";
    };
    struct Case
    {
        QByteArray Text;
        QString Says;
    };
    // Covers a foreign serial, a missing or non-array "fields", a missing serial, text that is not
    // JSON, and seventh elements with a key missing, the wrong type or out of range: table 256,
    // field 0, FieldType 2, IntValue 2^32, a text without StrValue or with 256 characters, a
    // numeric Name, MaxValue -1 and an element that is not an object.
    const Case cases[] = {
        {R"({"ecrSerial":"0001110149000999","fields":[)" + good + "]}",
         "снят с другой ККТ (заводской номер 0001110149000999), а подключена ККТ 0001110149000123"},
        {R"({"ecrSerial":"0001110149000123"})", "нет массива \"fields\""},
        {R"({"ecrSerial":"0001110149000123","fields":{}})", "нет массива \"fields\""},
        {R"({"fields":[]})", "нет поля \"ecrSerial\""},
        {"not json", "повреждён: ошибка в записи JSON: строка 1, позиция 2 (байт 2)"},
        {withSeventh(R"({"Table":20,"Number":3,"Name":"F","FieldType":0,"IntValue":1})"), "элемент 7, поле \"Row\""},
        {withSeventh(R"({"Table":20,"Row":"one","Number":3,"Name":"F","FieldType":0,"IntValue":1})"),
         "элемент 7, поле \"Row\""},
        {withSeventh(R"({"Table":20,"Row":1.5,"Number":3,"Name":"F","FieldType":0,"IntValue":1})"),
         "элемент 7, поле \"Row\""},
        {withSeventh(R"({"Table":256,"Row":1,"Number":3,"Name":"F","FieldType":0,"IntValue":1})"),
         "элемент 7, поле \"Table\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":0,"Name":"F","FieldType":0,"IntValue":1})"),
         "элемент 7, поле \"Number\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":2,"IntValue":1})"),
         "элемент 7, поле \"FieldType\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":0,"IntValue":4294967296})"),
         "элемент 7, поле \"IntValue\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":1})"), "элемент 7, поле \"StrValue\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":1,"StrValue":")" + QByteArray(256, 'a')
                     + "\"}"),
         "элемент 7, поле \"StrValue\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":7,"FieldType":0,"IntValue":1})"),
         "элемент 7, поле \"Name\""},
        {withSeventh(R"({"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":0,"IntValue":1,"MaxValue":-1})"),
         "элемент 7, поле \"MaxValue\""},
        {withSeventh("[]"), "элемент 7 не является объектом"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text.left(120).toStdString());
        Ui().Reset();
        Reg->Calls.clear();
        QDir().mkpath(QFileInfo(BackupPath()).path());
        // Each case replaces the backup with its own bytes.
        WriteFile(BackupPath(), c.Text);
        EXPECT_FALSE(Ops.Restore());
        // Nothing is written and no table-20 cell is even read, so the whole file is validated
        // before the device is touched.
        EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
        EXPECT_EQ(Reg->CountCalls("ReadTable 20/"), 0);
        EXPECT_FALSE(Ops.Verify());
        // Restore and Verify each show one message, and the two are the same.
        ASSERT_EQ(Ui().Messages.size(), 2);
        EXPECT_EQ(Ui().Messages[0], Ui().Messages[1]);
        EXPECT_TRUE(Ui().Messages[0].contains(c.Says)) << Ui().Messages[0].toStdString();
        EXPECT_TRUE(Ui().Messages[0].contains(QDir::toNativeSeparators(BackupPath())))
            << Ui().Messages[0].toStdString();
    }
}

// A FIFO or a folder given as the backup (as with tables restore --from) is refused at once instead
// of blocking the run while it waits for a writer.
TEST_F(TablesRestoreFromFile, OnlyARegularFileIsReadAsABackup)
{
    const QString folder = test::NewTempDir(QStringLiteral("notafile"));
    // TFifoGuard makes a FIFO named like a backup; the folder holding it is tried as a second
    // path.
    test::TFifoGuard fifo(folder + QStringLiteral("/tables.json"));
    ASSERT_TRUE(fifo.Made);
    for (const QString &path : {folder + QStringLiteral("/tables.json"), folder}) {
        SCOPED_TRACE(path.toStdString());
        Ui().Reset();
        Reg->Calls.clear();
        // An explicit path takes the place of BackupPath().
        EXPECT_FALSE(Ops.Restore(path));
        EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
        // The path is refused with a single message before anything is read from it, so the test
        // does not wait for a writer.
        ASSERT_EQ(Ui().Messages.size(), 1);
        EXPECT_TRUE(Ui().Messages[0].contains(QStringLiteral("не является обычным файлом")))
            << Ui().Messages[0].toStdString();
    }
}

// A backup naming a cell this register lacks (another model's, or edited by hand) writes nothing at
// all: every cell is checked against the register's tables, rows and fields before the first write.
TEST_F(TablesRestoreFromFile, ACellTheRegisterLacksWritesNothing)
{
    // Twenty-five tables the register lacks; the message names the first 20 and then counts the 5
    // left.
    nlohmann::json manyTables = nlohmann::json::array();
    for (int table = 100; table < 125; ++table)
        manyTables.push_back(Cell(table, 1, 1, 5));
    QStringList listed;
    for (int table = 100; table < 120; ++table)
        listed << QStringLiteral("таблица %1 (такой таблицы нет)").arg(table);
    struct Case
    {
        nlohmann::json Extra;
        QString Says;
    };
    // Cases cover a missing table named by two cells, row 2 of a one-row table, fields 11 and 12
    // of a ten-field table, and the 25 missing tables.
    const Case cases[] = {
        {{Cell(42, 1, 1, 5), Cell(42, 1, 2, 5)}, "таблица 42 (такой таблицы нет)"},
        {nlohmann::json::array({Cell(20, 2, 1, 5)}), "таблица 20 (Сеть), строка 2, поле 1 (F)"},
        {{Cell(20, 1, 11, 5), Cell(20, 1, 12, 5)},
         "таблица 20 (Сеть), строка 1, поле 11 (F);\r\nтаблица 20 (Сеть), строка 1, поле 12 (F)"},
        {manyTables, listed.join(QStringLiteral(";\r\n")) + QStringLiteral(";\r\nи ещё 5")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Says.toStdString());
        // Two cells that are valid but differ from the device (1 and 2), so any write would show
        // in field 1.
        nlohmann::json fields = {Cell(20, 1, 1, 50), Cell(20, 1, 2, 50)};
        for (const nlohmann::json &cell : c.Extra)
            fields.push_back(cell);
        WriteBackup(fields);
        Ui().Reset();
        Reg->Calls.clear();
        EXPECT_FALSE(Ops.Restore());
        EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
        EXPECT_EQ(Reg->CountCalls("ReadTable 20/"), 0); // no cell is even read
        // Each table is asked about once, however many cells name it.
        EXPECT_EQ(Reg->CountCalls("GetTableStruct 42"), c.Says.contains(QStringLiteral("таблица 42")) ? 1 : 0);
        EXPECT_EQ(
            Ui().Messages,
            QStringList {QStringLiteral("plain: Файл %1 содержит ячейки, которых нет в подключённой ККТ:\r\n%2.\r\n"
                                        "Таблицы не изменены.")
                             .arg(QDir::toNativeSeparators(BackupPath()), c.Says)});
        // The valid cells were not written either.
        EXPECT_EQ(Reg->Field(20, 1).Ints[0], 1);
    }

    // A register that cannot describe a table the backup names is not written either.
    WriteBackup(nlohmann::json::array({Cell(20, 1, 1, 50)}));
    // Describing table 20 fails with -1, so the cells cannot be checked and the restore stops
    // before writing.
    Reg->TableStructCodes[20] = -1;
    Ui().Reset();
    EXPECT_FALSE(Ops.Restore());
    EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
    EXPECT_EQ(Ui().Messages,
              QStringList {QStringLiteral("plain: Не удалось прочитать описание таблицы 20 ККТ: (-1) "
                                          "Код -1. Таблицы не изменены.")});
    // Once the fault is cleared, the same file restores and field 1 takes 50.
    Reg->TableStructCodes.clear();
    EXPECT_TRUE(Ops.Restore());
    EXPECT_EQ(Reg->Field(20, 1).Ints[0], 50);
}

TEST_F(TablesRestoreFromFile, OversizedBackupIsRefusedBeforeItIsRead)
{
    // 200 MB of nothing (a sparse file): read whole, it would be refused as damaged, not as too big.
    QDir().mkpath(QFileInfo(BackupPath()).path());
    {
        // resize on an empty file makes it 200 MB long without writing data.
        QFile f(BackupPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(200LL * 1024 * 1024));
    }
    // 209715200 is 200 × 1024 × 1024; the default limit 67108864 is 64 × 1024 × 1024.
    const QString tooBig = QStringLiteral("plain: Файл %1 слишком велик: 209715200 байт, допустимо не более 67108864 "
                                          "(настройка Limits/BackupMaxBytes). Таблицы не изменены.")
                               .arg(QDir::toNativeSeparators(BackupPath()));
    EXPECT_FALSE(Ops.Restore());
    EXPECT_EQ(Ui().Messages, QStringList {tooBig});

    // The bound is a setting; a good backup one byte over it is refused too.
    WriteBackup(nlohmann::json::array({Cell(20, 1, 4, 44)}));
    // The limit is inclusive: size - 1 refuses the file and size accepts it.
    const qint64 size = QFileInfo(BackupPath()).size();
    SetProgramSettingForRun(QStringLiteral("Limits/BackupMaxBytes"), size - 1);
    EXPECT_FALSE(Ops.Restore());
    EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
    SetProgramSettingForRun(QStringLiteral("Limits/BackupMaxBytes"), size);
    EXPECT_TRUE(Ops.Restore()) << Ui().Messages.join('\n').toStdString();
    // An empty QVariant clears the setting for later tests.
    SetProgramSettingForRun(QStringLiteral("Limits/BackupMaxBytes"), QVariant());
    EXPECT_EQ(Reg->Field(20, 4).Ints[0], 44);
}

TEST_F(TablesRestoreFromFile, EmptyFieldsRestoreNothingAndVerify)
{
    // An empty fields array is a valid backup: it succeeds with nothing to write and no message.
    WriteBackup(nlohmann::json::array());
    EXPECT_TRUE(Ops.Restore());
    EXPECT_TRUE(Ops.Verify());
    EXPECT_EQ(Reg->CountCalls("WriteTable"), 0);
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

// A file edited by hand over several lines is read whole, by restore as by verification.
TEST_F(TablesRestoreFromFile, BackupOverSeveralLinesRestoresAndVerifies)
{
    // Each pass uses one kind of line break.
    for (const QByteArray lineBreak : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(lineBreak.toHex().toStdString());
        // The previous pass restored field 2 to 50, so it is set back to 2 to give a mismatch.
        Reg->Field(20, 2).Ints[0] = 2;
        // An indent of 2 spreads the document over several lines joined by "\n", which the next
        // line replaces.
        WriteBackup({Cell(20, 1, 1, 1), Cell(20, 1, 2, 50)}, QStringLiteral("0001110149000123"), 2);
        WriteFile(BackupPath(), ReadAll(BackupPath()).replace("\n", lineBreak));
        // The mismatch is found in the second cell, on a later line, so the file was read past its
        // first line.
        EXPECT_FALSE(Ops.Verify());
        EXPECT_TRUE(Ops.VerifyErrorText().endsWith("Значение из таблицы: 2, значение из файла: 50"));
        EXPECT_TRUE(Ops.Restore());
        EXPECT_EQ(Reg->Field(20, 2).Ints[0], 50);
        EXPECT_TRUE(Ops.Verify());
    }
}

TEST_F(TablesRestoreFromFile, MissingBackupIsReported)
{
    // Restore and Verify show the same message when the file is missing.
    const QString expected = QStringLiteral("plain: Файл %1 не найден!").arg(QDir::toNativeSeparators(BackupPath()));
    EXPECT_FALSE(Ops.Restore());
    EXPECT_FALSE(Ops.Verify());
    EXPECT_EQ(Ui().Messages, (QStringList {expected, expected}));
}

TEST_F(TablesRestoreFromFile, DigitsInAStringAreAnInteger)
{
    // Table, Number and IntValue are given as digit strings and taken as integers; the non-numeric
    // "one" as Row is refused above.
    WriteBackup({{{"Table", "20"}, {"Row", 1}, {"Number", "2"}, {"Name", "F"}, {"FieldType", 0}, {"IntValue", "40"}}});
    EXPECT_TRUE(Ops.Restore());
    EXPECT_EQ(Reg->Field(20, 2).Ints[0], 40);
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

// A chosen file of another serial (a register that came back from a flash with a new one) is
// restored only when the caller says the user agreed.
TEST_F(TablesRestoreFromFile, ChosenBackupOfAnotherSerialNeedsConsent)
{
    const QString chosen = NewTempDir(QStringLiteral("chosen")) + QStringLiteral("/old.json");
    WriteFile(
        chosen,
        R"({"ecrSerial":"0001110149000999","fields":[{"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":0,"IntValue":33}]})");
    // The serial is read from the file alone, without the device.
    EXPECT_EQ(BackupFileSerial(chosen, ProcessSettings()), "0001110149000999");
    // Without consent the foreign serial refuses the restore, and field 3 keeps 3.
    EXPECT_FALSE(Ops.Restore(chosen));
    EXPECT_EQ(Reg->Field(20, 3).Ints[0], 3);
    // The second argument gives the consent.
    EXPECT_TRUE(Ops.Restore(chosen, true));
    EXPECT_EQ(Reg->Field(20, 3).Ints[0], 33);
}

TEST_F(TablesRestoreFromFile, CellThatCannotBeReadNeverCountsAsEqual)
{
    // After a failed read the driver still holds the previous cell's value, here the saved one.
    WriteBackup({Cell(20, 1, 1, 1), Cell(20, 1, 2, 1)});
    // Field 1 reads 1, which equals the saved value of field 2, so a stale value would match if
    // the failed read were compared.
    Reg->ReadFaults[{20, 1, 2}] = -1;
    EXPECT_FALSE(Ops.Verify());
    // Verification reports field 2 rather than passing.
    EXPECT_EQ(Ops.LastVerifyError().Number, 2);

    // The fault is set again so the restore meets the same unreadable cell.
    Reg->ReadFaults[{20, 1, 2}] = -1;
    Ops.Restore();
    // Field 1 read back equal and is skipped, while the unreadable field 2 is written anyway.
    EXPECT_EQ(Reg->Calls.filter("WriteTable"), QStringList {"WriteTable 20/1/2 pw=30"});
    EXPECT_EQ(Reg->Field(20, 2).Ints[0], 1);
}

TEST_F(TablesRestoreFromFile, ReadsTheWindowsProgramsForm)
{
    // As the Windows program writes it: one line, \u escapes in upper case, "\/", limits unsigned.
    Reg->Tables[20].Fields.push_back(TScriptedField {QStringLiteral("Text"), true, 40, 0, 0, {}, {QString()}});
    QDir().mkpath(QFileInfo(BackupPath()).path());
    WriteFile(BackupPath(),
              "{\"ecrSerial\":\"0001110149000123\",\"fields\":[{\"Table\":20,\"Row\":1,\"Number\":11,"
              "\"Name\":\"\\u0422\\u0435\\u043A\\u0441\\u0442\",\"Size\":40,\"FieldType\":1,"
              "\"MinValue\":0,\"MaxValue\":4294967295,\"StrValue\":\"a\\/b\\t\\\"\\u0416\\u0451\\\"\"},"
              "{\"Table\":20,\"Row\":1,\"Number\":3,\"Name\":\"F3\",\"Size\":4,\"FieldType\":0,"
              "\"MinValue\":0,\"MaxValue\":4294967295,\"IntValue\":-5}]}");
    Ops.Restore();
    EXPECT_EQ(Reg->Field(20, 11).Texts[0], QStringLiteral("a/b\t\"Жё\""));
    // A negative IntValue is kept as it is, although MaxValue is 4294967295.
    EXPECT_EQ(Reg->Field(20, 3).Ints[0], -5);
    EXPECT_TRUE(Ops.Verify());
}

TEST_F(TablesRestoreFromFile, AssignedTextIsRestoredWithoutTheFile)
{
    // SetTablesData takes the backup as text, and this fixture has no backup file at this point.
    TECRTables tables(Ctx);
    tables.SetTablesData(
        R"({"ecrSerial":"0001110149000123","fields":[{"Table":20,"Row":1,"Number":3,"Name":"F","FieldType":0,"IntValue":33}]})");
    EXPECT_EQ(Reg->Field(20, 3).Ints[0], 33);
    // An empty text falls back to reading the file, which is missing here.
    EXPECT_THROW(tables.SetTablesData(QString()), EInOutError); // and an empty one needs the file
}

} // namespace
} // namespace tessaro::test
