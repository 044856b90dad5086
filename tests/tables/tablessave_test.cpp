// Reading the device's tables into tables.json.
#include "tablesfixture.h"

#include <QDir>
#include <functional>

namespace tessaro::test {
namespace {

// CellOrder lists cells as table/field/row, unlike the table/row/field order of the register's
// call log.
class TablesSave : public TablesTest
{
protected:
    // The cells read, as "table/field/row" in reading order.
    static QString CellOrder(const TECRTables &tables)
    {
        QStringList cells;
        // FieldsData holds the cells in the order they were read.
        for (const TFieldRec &rec : tables.FieldsData())
            cells << QStringLiteral("%1/%2/%3").arg(rec.Table).arg(rec.Number).arg(rec.Row);
        return cells.join(' ');
    }
};

TEST_F(TablesSave, FileBytesAreExactlyTheWindowsProgramsForm)
{
    // Cyrillic names, a "/" and quotes, a tab, a character windows-1251 lacks, a text longer than
    // 255 characters and limits of -1.
    TScriptedField mode {QStringLiteral("Режим"), false, 1, -1, -1, {7}, {}};
    // The text is cut to its size of 255: "a/b", tab, quote, q, quote and space make 8 characters,
    // the smiley becomes "?" as the 9th, and 246 of the 300 Ж follow.
    TScriptedField text {QStringLiteral("Text"),
                         true,
                         255,
                         0,
                         0,
                         {},
                         {QStringLiteral("a/b\t\"q\" \u263A") + QString(300, QChar(0x0416))}};
    Reg->Tables[1] = TScriptedTable {QStringLiteral("Тип/режим"), 1, {mode, text}};

    // Save returns the text it wrote, and an empty optional becomes an empty string.
    const QString returned = Ops.Save().value_or(QString());

    const QByteArray expected = "{\"ecrSerial\":\"0001110149000123\",\"fields\":["
                                "{\"Table\":1,\"Row\":1,\"Number\":1,\"Name\":\"\\u0420\\u0435\\u0436\\u0438\\u043C\","
                                "\"Size\":1,\"FieldType\":0,\"MinValue\":4294967295,\"MaxValue\":4294967295,"
                                "\"IntValue\":7},"
                                "{\"Table\":1,\"Row\":1,\"Number\":2,\"Name\":\"Text\",\"Size\":255,\"FieldType\":1,"
                                "\"MinValue\":0,\"MaxValue\":0,\"StrValue\":\"a\\/b\\t\\\"q\\\" ?"
        + QByteArray("\\u0416").repeated(246) + "\"}]}";
    EXPECT_EQ(ReadAll(BackupPath()), expected);
    // Every non-ASCII character is escaped, so the Latin-1 form of the returned text matches the
    // file's bytes.
    EXPECT_EQ(returned.toLatin1(), expected);
}

TEST_F(TablesSave, SendsTheWindowDescriptionThenOneUpdatePerCellThenHides)
{
    TScriptedField mode {QStringLiteral("Режим"), false, 1, 0, 9, {7}, {}};
    Reg->Tables[1] = TScriptedTable {QStringLiteral("Тип/режим"), 1, {mode}};
    Reg->Tables[2] = TScriptedTable {QStringLiteral("Second"), 1, {mode}};

    ASSERT_TRUE(Ops.Save());

    const QStringList &events = Ui().ProgressEvents;
    // One show, one update for each of the two cells and one hide.
    ASSERT_EQ(events.size(), 4);
    // Both bars have min 1 and max 2, for the two tables and the two cells.
    EXPECT_EQ(events[0],
              "show: {\"func\":{\"type\":\"notify\",\"name\":\"showprogress\"},\"form\":{\"caption\":"
              "\"\\u0421\\u043E\\u0445\\u0440\\u0430\\u043D\\u0435\\u043D\\u0438\\u0435 "
              "\\u0442\\u0430\\u0431\\u043B\\u0438\\u0446.\",\"left\":3,\"top\":3,\"width\":-2,\"height\":-9,"
              "\"controls\":{\"progress\":[{\"left\":25,\"top\":25,\"width\":-1,\"height\":17,\"min\":1,\"max\":2,"
              "\"pos\":1,\"name\":\"progress1\"},{\"left\":25,\"top\":65,\"width\":-1,\"height\":17,\"min\":1,"
              "\"max\":2,\"pos\":1,\"name\":\"progress2\"}],\"label\":[{\"left\":25,\"top\":3,\"width\":-1,"
              "\"height\":17,\"caption\":\"\\u0422\\u0430\\u0431\\u043B\\u0438\\u0446\\u0430: %s\",\"name\":"
              "\"label1\"},{\"left\":25,\"top\":45,\"width\":-1,\"height\":17,\"caption\":\"\\u041F\\u043E\\u043B"
              "\\u0435 %s\",\"pos\":1,\"name\":\"label2\"}]}}}");
    // progress1 counts tables from 2; progress2 counts cells.
    EXPECT_EQ(events[1],
              "progress: {\"progress\":{\"progress1\":2,\"progress2\":1,\"label1\":\"\\u0422\\u0438\\u043F\\/"
              "\\u0440\\u0435\\u0436\\u0438\\u043C\",\"label2\":\"\\u0420\\u0435\\u0436\\u0438\\u043C\"}}");
    // The second table's update has progress1 3 and progress2 2.
    EXPECT_TRUE(events[2].startsWith("progress: {\"progress\":{\"progress1\":3,\"progress2\":2,\"label1\":\"Second"))
        << events[2].toStdString();
    EXPECT_EQ(events[3], "hide");
}

TEST_F(TablesSave, ReadsTableThenFieldThenRow)
{
    AddCashiers();
    TECRTables tables(Ctx);
    // Reads every cell without writing a file.
    tables.ReadTablesData();

    // All rows of field 1 come before field 2.
    EXPECT_EQ(CellOrder(tables), "1/1/1 1/1/2 1/1/3 1/2/1 1/2/2 1/2/3");
    // Index 3 is the first cell of field 2, row 1's name.
    const TFieldRec &name = tables.FieldsData()[3];
    EXPECT_EQ(name.FieldType, 1);
    EXPECT_EQ(name.IntValue, 0); // a text field's integer is not kept
    // StringValue is stored in the ANSI code page, so FromAnsi is needed to compare it.
    EXPECT_EQ(FromAnsi(name.StringValue), "Анна");
    EXPECT_EQ(tables.DataCount(), 6);
    EXPECT_EQ(tables.LoadedDataCount(), 6);
}

TEST_F(TablesSave, TableListErrorsAskAndYesSkipsNoStops)
{
    AddCashiers();
    // Tables 2 and 3 copy table 1, and table 2 fails to describe itself with code 5.
    Reg->Tables[2] = Reg->Tables[1];
    Reg->Tables[3] = Reg->Tables[1];
    Reg->TableStructCodes[2] = 5;
    struct Case
    {
        bool yes;
        std::vector<int> listed;
    };
    // Yes skips table 2 and goes on to table 3; No stops the list after table 1.
    for (const Case &c : {Case {true, {1, 3}}, Case {false, {1}}}) {
        SCOPED_TRACE(c.yes);
        Ui().Reset();
        Ui().YesNoAnswers = {c.yes};
        TECRTables tables(Ctx);
        tables.ReadTablesInfo();
        std::vector<int> listed;
        for (const TTableInfo &t : tables.TablesInfo())
            listed.push_back(t.Number);
        EXPECT_EQ(listed, c.listed);
        // The question is asked once in both cases, with the driver error and a continue prompt.
        EXPECT_EQ(Ui().Events, QStringList {"ask: Драйвер ККТ: Ошибка: (5) Код 5\r\nПродолжить выполнение ?"});
    }
}

TEST_F(TablesSave, NoTablesGiveAnEmptyFieldsArray)
{
    const QByteArray empty = "{\"ecrSerial\":\"0001110149000123\",\"fields\":[]}";
    // Code 93 on table 1 ends the list at once: one call, no question and an empty fields array.
    Reg->TableStructCodes[1] = 93;
    EXPECT_EQ(Ops.Save().value_or(QString()).toLatin1(), empty);
    EXPECT_EQ(ReadAll(BackupPath()), empty);
    EXPECT_EQ(Reg->CountCalls("GetTableStruct"), 1);
    EXPECT_TRUE(Ui().Events.isEmpty()); // nothing asked
}

// Whatever could not be read, and whatever the user answered, the backup is not written: the
// previous one stays as it was and no generation moves.
TEST_F(TablesSave, IncompleteReadWritesNothing)
{
    // Each case makes the read incomplete in a different way: no status answer, a refused cell
    // answered Yes or No, or a refused table answered Yes.
    struct Case
    {
        const char *What;
        std::function<void(TScriptedRegister &)> Fault;
        std::deque<bool> Answers;
        QString Listed; // what the message names
    } cases[] = {
        {"silent device", [](TScriptedRegister &r) { r.StatusCode = -1; }, {}, "ККТ не ответила на запрос состояния"},
        {"cell refused, Yes",
         [](TScriptedRegister &r) {
             r.ReadFaults[{1, 2, 1}] = 4;
         },
         {true},
         "таблица 1, строка 2, поле 1: (4) Код 4"},
        {"cell refused, No",
         [](TScriptedRegister &r) {
             r.ReadFaults[{1, 3, 1}] = 4;
         },
         {false},
         "таблица 1, строка 3, поле 1: (4) Код 4"},
        {"table refused, Yes", [](TScriptedRegister &r) { r.TableStructCodes[2] = 5; }, {true}, "таблица 2: (5) Код 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        AddCashiers();
        Reg->Tables[2] = Reg->Tables[1];
        QDir().mkpath(QFileInfo(BackupPath()).path());
        // Placeholder content shows whether the previous backup was overwritten.
        WriteTablesFile(BackupPath(), "previous");
        // The fault is applied after the cashiers are added, so it hits existing cells and tables.
        c.Fault(*Reg);
        Ui().Reset();
        Ui().YesNoAnswers = c.Answers;

        EXPECT_FALSE(Ops.Save()) << "an incomplete backup was saved";
        ASSERT_EQ(Ui().Messages.size(), 1);
        const QString shown = Ui().Messages.first();
        // The single message says the backup was not saved, names the cause and gives the path.
        EXPECT_TRUE(shown.startsWith("error: Резервная копия таблиц не сохранена")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.Listed)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(BackupPath()))) << shown.toStdString();
        EXPECT_EQ(ReadAll(BackupPath()), "previous");
        // No ".1" generation file appears, so the previous backup was not moved aside.
        EXPECT_FALSE(QFile::exists(BackupPath() + ".1"));
        *Reg = *TScriptedRegister::WithSerial(QStringLiteral("0001110149000123"));
    }
}

TEST_F(TablesSave, NoStopsReadingAtOnce)
{
    AddCashiers();
    // Row 3's password is refused, and No ends reading at once.
    Reg->ReadFaults[{1, 3, 1}] = 4;
    Ui().YesNoAnswers = {false};
    EXPECT_FALSE(Ops.Save());
    // Rows 1 and 2 were read and row 3 was tried, so there are 3 reads and nothing after them.
    EXPECT_EQ(Reg->CountCalls("ReadTable 1/"), 3);
    // No hide event is recorded after No.
    EXPECT_FALSE(Ui().ProgressEvents.contains("hide"));
}

// Table numbers are one byte on the wire: a device that never says "no more" (or fails every
// table while the user keeps answering Yes) ends the read at table 255 with an error.
TEST_F(TablesSave, TableListEndsAtTable255)
{
    // Code 0 gives 300 empty tables that all describe themselves; code 5 makes every table fail
    // while each question is answered Yes.
    for (const int code : {0, 5}) {
        SCOPED_TRACE(code);
        Reg->Calls.clear();
        for (int n = 1; n <= 300; ++n) {
            if (code == 0)
                Reg->Tables.try_emplace(n, TScriptedTable {QStringLiteral("T%1").arg(n), 0, {}});
            else
                Reg->TableStructCodes[n] = code;
        }
        Ui().Reset();
        // Three hundred Yes answers are more than the read can use.
        Ui().YesNoAnswers = std::deque<bool>(300, true);
        QDir().mkpath(QFileInfo(BackupPath()).path());
        WriteTablesFile(BackupPath(), "previous");
        EXPECT_FALSE(Ops.Save()) << "an endless table list was saved";
        EXPECT_TRUE(Ui().Messages.join(u'\n').startsWith(
            "error: Неисправность ККТ: список таблиц не закончился на таблице 255"))
            << Ui().Messages.join(u'\n').toStdString();
        // Exactly 255 tables are asked about before the read gives up.
        EXPECT_EQ(Reg->CountCalls("GetTableStruct"), 255);
        // The previous backup is untouched.
        EXPECT_EQ(ReadAll(BackupPath()), "previous");
        // Clearing the codes keeps the forced failures out of later cases.
        Reg->TableStructCodes.clear();
    }
}

TEST_F(TablesSave, ReadingTablesDataTwiceReadsTheDeviceOnceAndWritesTwice)
{
    AddCashiers();
    TECRTables tables(Ctx);
    // The first TablesData reads the device and writes the file.
    const QString first = tables.TablesData();
    const int reads = Reg->CountCalls("ReadTable");
    // The file is deleted so the second call's write can be seen.
    ASSERT_TRUE(QFile::remove(BackupPath()));

    EXPECT_EQ(tables.TablesData(), first);
    // The second call reuses the cells already read and reads nothing from the device.
    EXPECT_EQ(Reg->CountCalls("ReadTable"), reads);
    EXPECT_EQ(ReadAll(BackupPath()), first.toLatin1());
}

TEST_F(TablesSave, SerialOfTable18WinsOverTheStatusSerial)
{
    // Empty tables 1 to 17 let the list reach table 18, which holds the serial.
    ListTable18();
    Reg->StatusSerial = QStringLiteral("999");
    TECRTables tables(Ctx);
    tables.ReadTablesInfo();
    // Serial() gives the status serial "999" after ReadTablesInfo.
    EXPECT_EQ(tables.Serial(), "999");
    const QString text = tables.TablesData();
    // The file still records table 18's serial.
    EXPECT_TRUE(text.startsWith("{\"ecrSerial\":\"0001110149000123\"")) << text.toStdString();
}

TEST_F(TablesSave, SerialDecidesTheFolderAndNeverLeavesEcrdata)
{
    struct Case
    {
        QString serial;
        QString path; // below Base
    };
    // An empty serial puts tables.json straight in ecrdata. "." and "/" in a serial are
    // percent-encoded, so the file stays one folder below ecrdata.
    for (const Case &c :
         {Case {QString(), "/ecrdata/tables.json"}, Case {"../../evil", "/ecrdata/%2E%2E%2F%2E%2E%2Fevil/tables.json"},
          Case {"..", "/ecrdata/%2E%2E/tables.json"}}) {
        SCOPED_TRACE(c.serial.toStdString());
        // Table 18 and the status get the same serial, so either source gives the case's value.
        Reg->Field(18, 1).Texts[0] = c.serial;
        Reg->StatusSerial = c.serial;
        TECRTables tables(Ctx);
        EXPECT_EQ(tables.FileName(), Base + c.path);
        tables.TablesData();
        // TablesData writes the file at the path FileName reported.
        EXPECT_TRUE(QFile::exists(Base + c.path));
    }
}

} // namespace
} // namespace tessaro::test
