// tessaro-cli run as a user runs it, on a virtual register and the loopback test server, with a
// rules file whose mistakes could widen which registers are flashed, and with a backup that names
// cells the register does not have: each is refused before the register is touched.
#include "casename.h"
#include "clifixture.h"
#include "servedpackage.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class EdgesRulesTest : public CliFixture<WorkflowTest>
{
public:
    // SetUp runs the base fixture first, then prepares the served package. The boot image is built
    // for bootloader 106 and the firmware for C.2 build 22500, the versions that BootRule and
    // FirmwareRuleText name as their targets. Both are written into Package and copied into
    // Served.Source, so the packed archive carries them next to the rules.
    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        SaveDevice();
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
        for (const char *name : {"boot.bin", "fw.bin"})
            ASSERT_TRUE(QFile::copy(Package + QLatin1String(name), Served.Source + QLatin1String(name)));
    }

    void TearDown() override
    {
        // The test server is stopped before the base fixture tears down its folders.
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    TProgramRun RunInTemp(const QStringList &arguments) const { return RunCli(arguments, {.Env = TempEnv()}); }

    // The bootloader and firmware rules with savesetting, one member of one rule changed.
    TProgramRun Update(const QByteArray &bootloaderRule, const QByteArray &firmwareRule)
    {
        // The rules list is the boot rule, then the firmware rule, so they are elements 0 and 1 in
        // the messages built by WrongValue. The rules are written, then packed, then served, so
        // each run fetches a package that holds exactly these rules.
        Served.Rules(R"({"RULES":[)" + bootloaderRule + "," + firmwareRule + "]}");
        Served.Pack();
        Served.Start();
        return RunInTemp(QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                                      QStringLiteral("1"), QStringLiteral("--yes")}
                         + Served.ReportingOptions());
    }

    // Every cell of the register, to see that nothing was written.
    std::string Cells()
    {
        // Every table is dumped into one JSON string, so a single string comparison before and
        // after a run shows whether any cell changed.
        TJson all = TJson::array();
        for (const auto &[number, table] : Device().Tables)
            all.push_back(virt::TableToJson(table));
        return all.dump();
    }
    QStringList Backups() const
    {
        // Each file one level below ecrdata/<serial> is listed as "serial/file". The list is empty
        // when no backup folder exists.
        QStringList files;
        for (const QString &serial :
             QDir(Program + QStringLiteral("/ecrdata")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &file : QDir(Program + QStringLiteral("/ecrdata/") + serial).entryList(QDir::Files))
                files << serial + u'/' + file;
        return files;
    }

    TServedPackage Served;
};

// BootRule is a complete object. BootWith drops its closing brace and appends a member, e.g.
// BootWith("\"fwbuild\":2147483648") ends with ...,"info":"Bootloader","fwbuild":2147483648}.
const QByteArray BootRule
    = R"({"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,"info":"Bootloader"})";
// FirmwareRuleText has no closing brace, so callers append "}" or let FirmwareWith add ",member}".
const QByteArray FirmwareRuleText = R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                                    R"("fwbuild":22500,"savesetting":true,"info":"Firmware")";

QByteArray BootWith(const QByteArray &member)
{
    return BootRule.chopped(1) + "," + member + "}";
}
QByteArray FirmwareWith(const QByteArray &member)
{
    return FirmwareRuleText + "," + member + "}";
}

// A backup taken by tessaro-cli, then changed so that a restore would write nearly every integer
// cell, with one cell the register lacks at the end.
void AddForeignCell(const QString &path, const nlohmann::json &cell)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    nlohmann::json backup = nlohmann::json::parse(file.readAll().toStdString());
    file.close();
    // For each integer cell, other is the minimum, or minimum+1 when the value already is the
    // minimum. For example, min 0 and value 5 give 0, while min 0 and value 0 give 1. It is
    // written only when it fits under max and INT32_MAX.
    int changed = 0;
    for (nlohmann::json &field : backup["fields"]) {
        if (field["FieldType"] != 0)
            continue;
        const qint64 min = field["MinValue"], max = field["MaxValue"], value = field["IntValue"];
        const qint64 other = value != min ? min : min + 1;
        if (other <= max && other <= INT32_MAX) {
            field["IntValue"] = other;
            ++changed;
        }
    }
    // More than 1000 cells must differ, so a restore that wrote before checking would visibly
    // change the register. The foreign cell goes last, after all of them.
    ASSERT_GT(changed, 1000);
    backup["fields"].push_back(cell);
    WriteFile(path, QByteArray::fromStdString(backup.dump()));
}

struct TEdgeCase
{
    const char *Name;
    // Run produces the process result, Exit is the expected code, and every text in Says must
    // appear in the output.
    std::function<TProgramRun(EdgesRulesTest &)> Run;
    int Exit;
    QStringList Says;
    bool Updated; // the register was flashed (and its backup written)
};

// gtest prints a failing case by its name.
void PrintTo(const TEdgeCase &c, std::ostream *os)
{
    *os << c.Name;
}

// shown is the value as the program prints it back; a 20-digit number comes back as 1e+20.
QString WrongValue(const char *key, const char *shown, int index)
{
    return QStringLiteral("Поле \"%1\" имеет неверное значение %2: ожидается целое число от -2147483648 до "
                          "2147483647. Элемент: %3.")
        .arg(QLatin1String(key), QLatin1String(shown))
        .arg(index);
}

// In "level beyond 32 bits", the replace removes the rule's own "level":2, so only the
// out-of-range level remains in the firmware rule.
std::vector<TEdgeCase> EdgeCases()
{
    // The rule texts are captured by value, because the returned callable is stored in the case
    // and runs after this function returns.
    const auto update = [](const QByteArray &boot, const QByteArray &firmware) {
        return [boot, firmware](EdgesRulesTest &t) {
            return t.Update(boot, firmware);
        };
    };
    // A backup is taken with the program's own "tables save". It is copied to a separate folder,
    // given the foreign cell, and restored from that copy.
    const auto restoreWith = [](const nlohmann::json &cell) {
        return [cell](EdgesRulesTest &t) {
            EXPECT_EQ(t.RunInTemp({QStringLiteral("tables"), QStringLiteral("save")}).Exit, 0);
            const QString chosen = NewTempDir(QStringLiteral("chosen")) + QStringLiteral("/tables.json");
            EXPECT_TRUE(QFile::copy(
                t.Program + QStringLiteral("/ecrdata/") + t.State.Serial() + QStringLiteral("/tables.json"), chosen));
            AddForeignCell(chosen, cell);
            return t.RunInTemp({QStringLiteral("tables"), QStringLiteral("restore"), QStringLiteral("--from"), chosen});
        };
    };
    // Table 200 is the table the expected message reports as missing.
    const nlohmann::json missingTable
        = {{"Table", 200}, {"Row", 1}, {"Number", 1}, {"Name", "X"}, {"FieldType", 0}, {"IntValue", 1}};
    // Field 200 of table 1, row 1, is the field the expected message reports as beyond its table.
    const nlohmann::json missingField
        = {{"Table", 1}, {"Row", 1}, {"Number", 200}, {"Name", "X"}, {"FieldType", 0}, {"IntValue", 1}};
    // clang-format off
    return {
        {"wrong-typed bootloader", update(R"({"level":1,"bootloader":"abc","file":"boot.bin","blver":106})", FirmwareRuleText + "}"),
         11, {WrongValue("bootloader", R"("abc")", 0)}, false},
        {"wrong-typed build", update(BootRule, FirmwareWith(R"("build":"latest")")),
         11, {WrongValue("build", R"("latest")", 1)}, false},
        {"level beyond 32 bits", update(BootRule, FirmwareWith("\"level\":4294967297").replace("\"level\":2,", "")),
         11, {WrongValue("level", "4294967297", 1)}, false},
        {"fwbuild one above the range", update(BootWith("\"fwbuild\":2147483648"), FirmwareRuleText + "}"),
         11, {WrongValue("fwbuild", "2147483648", 0)}, false},
        {"blver one below the range", update(BootRule, FirmwareWith("\"blver\":-2147483649")),
         11, {WrongValue("blver", "-2147483649", 1)}, false},
        {"build beyond every integer", update(BootRule, FirmwareWith("\"build\":99999999999999999999")),
         11, {WrongValue("build", "1e+20", 1)}, false},
        {"wrong-typed updatetables member",
         update(BootRule, FirmwareWith(R"("updatetables":[{"table":17,"row":1,"field":"2","type":0,"value":1}])")),
         11, {WrongValue("updatetables[0].field", R"("2")", 1)}, false},
        {"malformed date is only noted", update(BootWith(R"("date":"2024-02-30")"), FirmwareRuleText + "}"),
         0, {QStringLiteral("Параметр date не найден."), QStringLiteral("Invalid date 2024-02-30")}, true},
        {"backup naming a table the register lacks", restoreWith(missingTable),
         12, {QStringLiteral("содержит ячейки, которых нет в подключённой ККТ"), QStringLiteral("таблица 200 (такой таблицы нет)"),
              QStringLiteral("Таблицы не изменены.")}, false},
        {"backup naming a field beyond its table", restoreWith(missingField),
         12, {QStringLiteral("таблица 1 ("), QStringLiteral("строка 1, поле 200 (X)"), QStringLiteral("Таблицы не изменены.")}, false},
    };
    // clang-format on
}

} // namespace

class AnEdgeOfTheRules : public EdgesRulesTest, public ::testing::WithParamInterface<TEdgeCase>
{
};

TEST_P(AnEdgeOfTheRules, IsRefusedBeforeTheRegisterIsTouched)
{
    const TEdgeCase &c = GetParam();
    // Taken before the run, so the comparison at the end catches any written cell.
    const std::string cellsBefore = Cells();
    const TProgramRun run = c.Run(*this);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out.toStdString();
    for (const QString &text : c.Says)
        EXPECT_TRUE(run.Out.contains(text)) << text.toStdString() << "\n" << run.Out.toStdString();
    const virt::TVirtualState device = Device();
    // Whatever the case, the register must end out of DFU and in mode 4.
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.Mode, 4);
    // Only the malformed-date case is flashed. It must reach the rules' target versions and leave
    // a backup, and the untouched checks below do not apply to it.
    if (c.Updated) {
        EXPECT_EQ(device.Bootloader, 106);
        EXPECT_EQ(device.Firmware, QStringLiteral("C.2"));
        EXPECT_EQ(device.Build, 22500);
        EXPECT_FALSE(Backups().isEmpty());
        return;
    }
    // 105 and C.1 are the versions the rules start from, so finding them here with no flash shows
    // the register was not updated.
    EXPECT_EQ(device.FlashCount, 0);
    EXPECT_EQ(device.Bootloader, 105);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.1"));
    EXPECT_EQ(device.Build, 22414);
    EXPECT_EQ(Cells(), cellsBefore) << "a cell was written";
    // Only the restore rows save a backup, by their own command, before the restore.
    if (c.Exit == 11) {
        EXPECT_TRUE(Backups().isEmpty()) << Backups().join(u',').toStdString();
    }
}

// Each instance is named by CaseName from its case.
INSTANTIATE_TEST_SUITE_P(EdgesRulesTest, AnEdgeOfTheRules, ::testing::ValuesIn(EdgeCases()), CaseName<TEdgeCase>);
